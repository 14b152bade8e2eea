#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/posix_runtime.h"
#include "platform/posix/tests/test_support.h"

namespace vellumor::platform::posix {
namespace {

using test::Tally;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A timer on its own serial queue whose ticks are counted and time-stamped.
class TimerSourceTest : public ::testing::Test {
 protected:
  void start(Duration first, Duration interval, std::function<void(int tick)> extra = nullptr) {
    timer = runtime.dispatch().makeTimer(queue);
    timer->schedule(first, interval, 1ms);
    timer->setEventHandler([this, extra] {
      const int tick = static_cast<int>(stamps.size()) + 1;
      stamps.push_back(Clock::now());
      if (extra) extra(tick);
      ticks.add();
    });
    timer->resume();
  }

  // Ticks seen once every item already on the timer's queue has run.
  std::size_t settledTicks() {
    std::size_t count = 0;
    queue->sync([&] { count = stamps.size(); });
    return count;
  }

  PosixRuntime runtime;
  std::shared_ptr<Queue> queue =
      runtime.dispatch().makeSerialQueue("audio.timer", QualityOfService::userInteractive);
  std::unique_ptr<TimerSource> timer;
  std::vector<Clock::time_point> stamps;  // timer queue only, or after settledTicks()
  Tally ticks;
};

TEST_F(TimerSourceTest, TicksRepeatAtTheIntervalAndNeverEarly) {
  constexpr int kTicks = 40;
  const auto resumedAt = Clock::now();
  start(0ms, 20ms);
  ASSERT_TRUE(ticks.waitFor(kTicks));
  timer->cancel();
  settledTicks();
  // Deadlines follow a grid from the resumption, and no tick runs before its deadline.
  for (int tick = 1; tick < kTicks; ++tick) EXPECT_GE(stamps.at(tick) - resumedAt, tick * 20ms);
  // From above: the median spacing is the interval. A late wake-up lengthens one spacing and
  // shortens the next, so a loaded machine moves the median little, a wrong interval a lot.
  std::vector<Duration> spacings;
  for (int tick = 1; tick < kTicks; ++tick)
    spacings.push_back(stamps.at(tick) - stamps.at(tick - 1));
  std::nth_element(spacings.begin(), spacings.begin() + kTicks / 2, spacings.end());
  EXPECT_GT(spacings.at(kTicks / 2), 15ms);
  EXPECT_LT(spacings.at(kTicks / 2), 25ms);
}

TEST_F(TimerSourceTest, FirstTickComesAtOnceWithoutWaitingAnInterval) {
  start(0ms, 1h);
  ASSERT_TRUE(ticks.waitFor(1));
  timer->cancel();
  EXPECT_EQ(settledTicks(), 1U);
}

// The stream's clock: a tick held up by a slow one is made up at once, so the number of ticks keeps
// time; a stall far longer than the make-up limit restarts the schedule instead of bursting.
TEST_F(TimerSourceTest, LateTicksAreMadeUpButALongStallRestartsTheSchedule) {
  constexpr Duration kInterval = 10ms;
  Clock::time_point slowTickEnded;
  start(0ms, kInterval, [&](int tick) {
    if (tick != 1 && tick != 12) return;
    std::this_thread::sleep_for(tick == 1 ? 100ms : 1000ms);
    slowTickEnded = Clock::now();
  });
  ASSERT_TRUE(ticks.waitFor(11));
  // Ticks 2 to 11 were due during the 100 ms stall: they follow it back to back, well before the
  // interval would space them.
  Duration madeUpSpan{};
  queue->sync([&] { madeUpSpan = stamps.at(10) - stamps.at(2); });
  EXPECT_LT(madeUpSpan, 5 * kInterval);
  ASSERT_TRUE(ticks.waitFor(16));
  timer->cancel();
  settledTicks();
  // After the 1 s stall (a hundred intervals) the schedule restarts from the stall's end: ticks
  // 13 to 16 are due at it and one, two and three intervals after it, where a burst of made-up
  // ticks would run them all at once. Ticks never run early, so this holds however late they run.
  EXPECT_GE(stamps.at(15) - slowTickEnded, 3 * kInterval);
}

TEST_F(TimerSourceTest, NoTickRunsAfterCancelReturns) {
  start(0ms, 5ms);
  ASSERT_TRUE(ticks.waitFor(3));
  // Cancelled between two ticks on the timer's own queue, so none is running meanwhile and a tick
  // already queued behind this item must not start.
  std::size_t atCancel = 0;
  queue->async([&] {
    timer->cancel();
    atCancel = stamps.size();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(settledTicks(), atCancel);
}

TEST_F(TimerSourceTest, HandlerMayCancelItsOwnTimer) {
  start(0ms, 5ms, [this](int tick) {
    if (tick == 3) timer->cancel();
  });
  ASSERT_TRUE(ticks.waitFor(3));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(settledTicks(), 3U);
}

TEST_F(TimerSourceTest, ReleasingTheTimerStopsIt) {
  start(0ms, 5ms);
  ASSERT_TRUE(ticks.waitFor(2));
  timer.reset();
  const std::size_t atRelease = settledTicks();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(settledTicks(), atRelease);
}

TEST_F(TimerSourceTest, FirstDeadlineMayLieInTheFuture) {
  const auto resumedAt = Clock::now();
  start(50ms, 1h);
  ASSERT_TRUE(ticks.waitFor(1));
  timer->cancel();
  settledTicks();
  EXPECT_GE(stamps.at(0) - resumedAt, 50ms);
}

}  // namespace
}  // namespace vellumor::platform::posix
