// What every dispatch implementation promises: serial order, sync after what came before, no
// delayed work or timer tick before its time, nothing after a timer is cancelled, and a queue that
// knows whether the caller is one of its items.

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/tests/dispatch_contract.h"

namespace vellumor::platform::contract {
namespace {

using namespace std::chrono_literals;

TEST_P(DispatchContractTest, SerialQueueRunsItemsOneAtATimeInSubmissionOrder) {
  auto queue = dispatch().makeSerialQueue("contract.serial");
  constexpr int kItems = 200;
  std::vector<int> order;  // written on the queue only
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < kItems; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue->sync([] {});
  ASSERT_EQ(order.size(), std::size_t(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(order[std::size_t(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST_P(DispatchContractTest, SyncRunsAfterTheItemsSubmittedBeforeIt) {
  auto queue = dispatch().makeSerialQueue("contract.sync");
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) queue->async([&, i] { order.push_back(i); });
  queue->sync([&] { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// In place only when nothing else could run: not behind waiting items, not inside the queue's own
// item, never on a concurrent queue; and an item run in place holds back what is submitted then.
TEST_P(DispatchContractTest, RunHereIfIdleRunsOnlyOnAnIdleSerialQueue) {
  auto queue = dispatch().makeSerialQueue("contract.in-place");
  std::vector<int> order;  // written on the queue only
  bool ranInPlace = queue->runHereIfIdle([&] {
    order.push_back(0);
    queue->async([&] { order.push_back(2); });
    EXPECT_FALSE(queue->runHereIfIdle([&] { order.push_back(-1); }));
    order.push_back(1);
  });
  EXPECT_TRUE(ranInPlace);
  queue->sync([] {});
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(dispatch().globalQueue(QualityOfService::utility)->runHereIfIdle([&] {
    order.push_back(-1);
  }));
  EXPECT_EQ(order.size(), 3u);
}

TEST_P(DispatchContractTest, DelayedWorkNeverRunsEarly) {
  auto queue = dispatch().makeSerialQueue("contract.delayed");
  const Duration submitted = subject->now();
  std::atomic<Duration::rep> ranAt{-1};
  queue->asyncAfter(50ms, [&] { ranAt = subject->now().count(); });
  ASSERT_TRUE(subject->waitUntil([&] { return ranAt.load() >= 0; }));
  EXPECT_GE(Duration(ranAt.load()) - submitted, 50ms);
}

TEST_P(DispatchContractTest, TimerTicksOnItsGridAndNotAfterCancel) {
  auto queue = dispatch().makeSerialQueue("contract.timer", QualityOfService::userInteractive);
  auto timer = dispatch().makeTimer(queue);
  std::vector<Duration> ticks;  // timer queue only
  std::atomic<int> tickCount{0};
  const Duration resumed = subject->now();
  timer->schedule(0ms, 10ms, 1ms);
  timer->setEventHandler([&] {
    ticks.push_back(subject->now());
    ++tickCount;
  });
  timer->resume();
  ASSERT_TRUE(subject->waitUntil([&] { return tickCount.load() >= 5; }));
  // Cancelled between ticks on the timer's own queue: no tick may start afterwards.
  std::size_t atCancel = 0;
  queue->sync([&] {
    timer->cancel();
    atCancel = ticks.size();
  });
  subject->pass(100ms);
  queue->sync([] {});
  EXPECT_EQ(ticks.size(), atCancel);
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    EXPECT_GE(ticks[k] - resumed, Duration(10ms) * std::int64_t(k)) << "tick " << k;
  }
}

TEST_P(DispatchContractTest, AQueueIsCurrentExactlyInsideItsOwnItems) {
  auto own = dispatch().makeSerialQueue("contract.own");
  auto other = dispatch().makeSerialQueue("contract.other");
  auto global = dispatch().globalQueue(QualityOfService::utility);
  struct Seen {
    bool own = false;
    bool other = false;
  };
  auto seenFrom = [&] { return Seen{own->isCurrent(), other->isCurrent()}; };
  Seen inItem, inSyncOnOther, afterSync, inDelayed, inTimer;
  std::atomic<bool> globalSawItself{false};
  std::atomic<int> done{0};
  own->async([&] {
    inItem = seenFrom();
    other->sync([&] { inSyncOnOther = seenFrom(); });
    afterSync = seenFrom();
    ++done;
  });
  own->asyncAfter(1ms, [&] {
    inDelayed = seenFrom();
    ++done;
  });
  global->async([&] {
    globalSawItself = global->isCurrent() && !own->isCurrent();
    ++done;
  });
  auto timer = dispatch().makeTimer(own);
  timer->schedule(0ms, 10ms, 1ms);
  timer->setEventHandler([&] {
    timer->cancel();
    inTimer = seenFrom();
    ++done;
  });
  timer->resume();
  ASSERT_TRUE(subject->waitUntil([&] { return done.load() == 4; }));
  own->sync([] {});

  EXPECT_FALSE(own->isCurrent() || other->isCurrent() || global->isCurrent());
  EXPECT_TRUE(inItem.own && !inItem.other);
  // A sync task runs for the target queue, whichever thread carries it.
  EXPECT_TRUE(!inSyncOnOther.own && inSyncOnOther.other);
  EXPECT_TRUE(afterSync.own && !afterSync.other);
  EXPECT_TRUE(inDelayed.own && !inDelayed.other);
  EXPECT_TRUE(inTimer.own && !inTimer.other);
  EXPECT_TRUE(globalSawItself);
}

}  // namespace
}  // namespace vellumor::platform::contract
