/*
 * Pins down the ordering and timing rules of the simulated scheduler: serial queues keep their
 * order, virtual time stands still while work is ready, and timers fire exactly on their
 * deadlines. Tests submit items or arm timers first and then advance the world, since nothing runs
 * before that. runUntilIdle executes what is ready without moving the clock to later deadlines,
 * while runFor moves it by a given span. The items leave log entries, counters or firing times
 * behind for the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

class SchedulerTest : public ::testing::Test {
 protected:
  SimWorld world{Scenario{}};
  // Refers into the world, which must therefore be declared, and so constructed, before it.
  platform::Dispatch& dispatch = world.platform().dispatch;
  std::vector<std::string> log;
};

TEST_F(SchedulerTest, RunForLeavesTheClockExactlyAtTheTargetAndRunsWhatIsDue) {
  auto queue = dispatch.makeSerialQueue("q", platform::QualityOfService::unspecified);
  // The count is in nanoseconds, so an item run at 3 ms logs 3000000.
  queue->asyncAfter(3ms, [&] { log.push_back("3ms@" + std::to_string(world.now().count())); });
  queue->asyncAfter(7ms, [&] { log.push_back("7ms"); });

  world.runFor(5ms);
  EXPECT_EQ(world.now(), Duration(5ms));
  EXPECT_EQ(log, (std::vector<std::string>{"3ms@3000000"}));

  // Ends exactly on the second item's deadline, which shows that the target time itself is
  // included.
  world.runFor(2ms);
  EXPECT_EQ(world.now(), Duration(7ms));
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(SchedulerTest, TheClockStandsStillWhileWorkIsReady) {
  auto queue = dispatch.makeSerialQueue("q", platform::QualityOfService::unspecified);
  int chain = 0;
  // Submits itself again until the count reaches 100, so a ready item keeps following the last
  // one.
  std::function<void()> step = [&] {
    if (++chain < 100) queue->async(step);
  };
  queue->async(step);
  // Even 1 ns is too late for this call of runUntilIdle: the whole chain runs at time zero.
  queue->asyncAfter(1ns, [&] { log.push_back("late chain=" + std::to_string(chain)); });
  world.runUntilIdle();
  EXPECT_EQ(chain, 100);
  EXPECT_EQ(world.now(), Duration::zero());
  EXPECT_TRUE(log.empty());
  world.runFor(1ns);
  EXPECT_EQ(log, (std::vector<std::string>{"late chain=100"}));
}

TEST_F(SchedulerTest, SerialQueuesKeepSubmissionOrderAndDelayedWorkTakesItsTurn) {
  auto a = dispatch.makeSerialQueue("a", platform::QualityOfService::unspecified);
  auto b = dispatch.makeSerialQueue("b", platform::QualityOfService::unspecified);
  a->asyncAfter(1ms, [&] { log.push_back("a-late"); });
  a->async([&] {
    log.push_back("a1");
    a->async([&] { log.push_back("a3 (from a1)"); });
  });
  b->async([&] { log.push_back("b1"); });
  a->async([&] { log.push_back("a2"); });
  world.runFor(1ms);
  // Ready items run in submission order across both queues. The one added by a1 lands behind a2,
  // which was already waiting, and the delayed one joins at 1 ms.
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "a3 (from a1)", "a-late"}));
}

TEST_F(SchedulerTest, SyncRunsTheQueuesEarlierItemsFirstThenTheTaskInline) {
  auto buffer = dispatch.makeSerialQueue("buffer", platform::QualityOfService::unspecified);
  auto timer = dispatch.makeSerialQueue("timer", platform::QualityOfService::unspecified);
  timer->async([&] {
    buffer->async([&] { log.push_back("write"); });
    // The write is still waiting at this point, so sync has to run it before the read and return
    // only after both.
    buffer->sync([&] {
      log.push_back("read");
      EXPECT_EQ(world.currentQueue(), buffer.get());
    });
    log.push_back("after sync");
    EXPECT_EQ(world.currentQueue(), timer.get());
  });
  world.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"write", "read", "after sync"}));
  EXPECT_EQ(world.currentQueue(), nullptr);
}

TEST(SchedulerDeathTest, SyncOntoTheSerialQueueThatIsRunningIsAFault) {
  SimWorld world{Scenario{}};
  auto queue =
      world.platform().dispatch.makeSerialQueue("q", platform::QualityOfService::unspecified);
  // The inner call would have to wait for the very item that makes it, which could never finish.
  queue->async([&] { queue->sync([] {}); });
  EXPECT_DEATH(world.runUntilIdle(), "sync onto serial queue 'q' from itself");
}

TEST_F(SchedulerTest, GlobalQueuesAreSharedPerQualityOfService) {
  EXPECT_EQ(dispatch.globalQueue(platform::QualityOfService::userInteractive),
            dispatch.globalQueue(platform::QualityOfService::userInteractive));
  EXPECT_NE(dispatch.globalQueue(platform::QualityOfService::userInteractive),
            dispatch.globalQueue(platform::QualityOfService::userInitiated));
  auto global = dispatch.globalQueue(platform::QualityOfService::utility);
  // Unlike a serial queue, a global queue accepts a sync from one of its own items.
  global->async([&] { global->sync([&] { log.push_back("nested sync on a global queue"); }); });
  world.runUntilIdle();
  EXPECT_EQ(log.size(), 1u);
}

struct TimerCase {
  Duration first;
  Duration interval;
  Duration leeway;
  Duration runLength;
  std::vector<Duration> expectedFirings;
};

class TimerTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerTest, FiresExactlyOnItsDeadlinesOnItsQueue) {
  const TimerCase& c = GetParam();
  SimWorld world{Scenario{}};
  auto queue = world.platform().dispatch.makeSerialQueue(
      "audio.timer", platform::QualityOfService::userInteractive);
  world.runFor(1ms);  // timers count from the moment they are scheduled
  auto timer = world.platform().dispatch.makeTimer(queue);
  std::vector<Duration> firings;
  timer->schedule(c.first, c.interval, c.leeway);
  timer->setEventHandler([&] {
    EXPECT_EQ(world.currentQueue(), queue.get());
    // Takes off the 1 ms that passed before scheduling, so firings compare directly with the
    // table's relative times.
    firings.push_back(world.now() - 1ms);
  });
  timer->resume();
  world.runFor(c.runLength);
  EXPECT_EQ(firings, c.expectedFirings);
}

// The first row expects a firing at the very end of its run, and the second shows that leeway does
// not shift deadlines. The third stops 1 ms short of its only deadline. The last steps by 3 ns
// from 1 ns: 1, 4, 7, 10.
INSTANTIATE_TEST_SUITE_P(
    Deadlines, TimerTest,
    ::testing::Values(TimerCase{20ms, 20ms, 0ns, 100ms, {20ms, 40ms, 60ms, 80ms, 100ms}},
                      TimerCase{0ms, 20ms, 5ms, 45ms, {0ms, 20ms, 40ms}},
                      TimerCase{5s, 5s, 0ns, 4999ms, {}},
                      TimerCase{5s, 0ns, 0ns, 20s, {5s}},  // no interval: fires once
                      TimerCase{1ns, 3ns, 0ns, 10ns, {1ns, 4ns, 7ns, 10ns}}));

TEST_F(SchedulerTest, NoTimerHandlerStartsAfterCancelNorAfterTheTimerIsReleased) {
  auto queue = dispatch.makeSerialQueue("q", platform::QualityOfService::unspecified);
  auto cancelled = dispatch.makeTimer(queue);
  auto released = dispatch.makeTimer(queue);
  int cancelledFirings = 0;
  int releasedFirings = 0;
  cancelled->schedule(10ms, 10ms, 0ns);
  cancelled->setEventHandler([&] { ++cancelledFirings; });
  cancelled->resume();
  released->schedule(10ms, 10ms, 0ns);
  released->setEventHandler([&] { ++releasedFirings; });
  released->resume();
  // Cancelled by an item due at the same moment as the second firing.
  queue->asyncAfter(20ms, [&] { cancelled->cancel(); });
  // Both timers have fired once, at 10 ms, when one is released 1 ms before its second deadline.
  world.runFor(19ms);
  released.reset();
  world.runFor(1s);
  EXPECT_EQ(cancelledFirings, 1);
  EXPECT_EQ(releasedFirings, 1);
  EXPECT_EQ(world.pendingEventCount(), 0u);
}

}  // namespace
}  // namespace vellumor::sim
