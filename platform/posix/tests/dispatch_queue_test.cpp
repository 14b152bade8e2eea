/*
 * Runs the POSIX runtime's queues on real threads and checks what callers of async, sync and
 * asyncAfter rely on: order, exclusion, waiting and lifetime. Several tests collect results in
 * plain locals captured by reference and then call sync with an empty item. On a serial queue that
 * item comes after everything submitted before it, so once it returns the results are complete and
 * can be read without a lock. Where the queue is already released or runs items concurrently, a
 * Tally counts the items instead and the test waits for the count.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/posix_runtime.h"
#include "platform/posix/tests/test_support.h"

namespace vellumor::platform::posix {
namespace {

using test::kPatience;
using test::Tally;
using namespace std::chrono_literals;

class DispatchQueueTest : public ::testing::Test {
 protected:
  PosixRuntime runtime;
  // Refers into runtime, so it must stay declared after it.
  Dispatch& dispatch = runtime.dispatch();
};

TEST_F(DispatchQueueTest, SerialQueueRunsItemsOneAtATimeInSubmissionOrder) {
  auto queue = dispatch.makeSerialQueue("order");
  constexpr int kProducers = 4;
  constexpr int kItemsEach = 250;
  // Written without a lock on purpose: overlapping items would be a data race the sanitizer sees.
  std::vector<std::pair<int, int>> ran;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};

  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([&, producer] {
      for (int item = 0; item < kItemsEach; ++item) {
        queue->async([&, producer, item] {
          if (inside.exchange(true)) ++overlaps;
          ran.emplace_back(producer, item);
          inside = false;
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // The producers have been joined, so all 1000 items are already queued ahead of this one.
  queue->sync([] {});

  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kProducers * kItemsEach));
  // Producers may interleave freely; only each one's own items must come out as 0, 1, 2 and so on
  // up to 249.
  std::vector<int> nextOf(kProducers, 0);
  for (const auto& [producer, item] : ran) {
    EXPECT_EQ(item, nextOf[producer]) << "producer " << producer;
    nextOf[producer] = item + 1;
  }
}

TEST_F(DispatchQueueTest, ItemSubmittedFromTheQueueRunsAfterTheItemThatSubmittedIt) {
  auto queue = dispatch.makeSerialQueue("nested");
  std::vector<std::string> steps;
  Tally innerRan;
  queue->async([&] {
    // Submitted before "outer done" is recorded, so running it in place or too early would put
    // "inner" first.
    queue->async([&] {
      steps.emplace_back("inner");
      innerRan.add();
    });
    steps.emplace_back("outer done");
  });
  ASSERT_TRUE(innerRan.waitFor(1));
  // The count is raised from within the inner item; this waits until that item has ended before
  // its captured locals are read and destroyed.
  queue->sync([] {});
  EXPECT_EQ(steps, (std::vector<std::string>{"outer done", "inner"}));
}

TEST_F(DispatchQueueTest, SyncWaitsForItsItemAndSeesEveryEarlierOne) {
  auto queue = dispatch.makeSerialQueue("sync");
  int done = 0;
  for (int i = 0; i < 50; ++i) {
    queue->async([&] {
      // Fifty items take at least 5 ms together, so the sync normally finds many of them still
      // waiting.
      std::this_thread::sleep_for(100us);
      ++done;
    });
  }
  int seenBySync = -1;
  queue->sync([&] { seenBySync = done; });
  EXPECT_EQ(seenBySync, 50);
  EXPECT_EQ(done, 50);
}

TEST_F(DispatchQueueTest, SyncFromSeveralThreadsEachRunsExactlyOnce) {
  auto queue = dispatch.makeSerialQueue("sync-many");
  // A plain int on purpose: if two syncs overlapped, increments could be lost and the total fall
  // short of 4 * 100 = 400.
  int runs = 0;
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) queue->sync([&] { ++runs; });
    });
  }
  for (auto& caller : callers) caller.join();
  queue->sync([] {});
  EXPECT_EQ(runs, 400);
}

// A sync on an idle queue may run on its caller's thread: it must still exclude the queue's own
// items and other callers' syncs, and an item it submits must wait for it.
TEST_F(DispatchQueueTest, SyncsRunInPlaceNeverOverlapTheQueuesOtherItems) {
  auto queue = dispatch.makeSerialQueue("sync-in-place");
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Written without a lock on purpose: overlapping items would be a data race the sanitizer sees.
  int ran = 0;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> submittedRanEarly{0};
  auto item = [&] {
    if (inside.exchange(true)) ++overlaps;
    ++ran;
    inside = false;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        queue->async(item);
        queue->sync([&] {
          item();
          // Shared, because the submitted item runs after this block has ended.
          auto submitted = std::make_shared<std::atomic<bool>>(false);
          queue->async([submitted, item] {
            *submitted = true;
            item();
          });
          // Still inside the sync's item, so a flag already set means the submitted item did not
          // wait for it.
          if (*submitted) ++submittedRanEarly;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  queue->sync([] {});

  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(submittedRanEarly, 0);
  // Each round runs the item three times: by async, in the sync and from the item the sync
  // submits, so 3 * 4 * 200 = 2400.
  EXPECT_EQ(ran, 3 * kThreads * kRounds);
}

TEST_F(DispatchQueueTest, ItemsSubmittedBeforeTheQueueIsReleasedStillRun) {
  Tally ran;
  {
    auto queue = dispatch.makeSerialQueue("released");
    // Keeps the queue busy for 20 ms, so the ten counted items are still waiting when the handle
    // goes out of scope.
    queue->async([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 10; ++i) queue->async([&] { ran.add(); });
  }
  EXPECT_TRUE(ran.waitFor(10));
}

TEST_F(DispatchQueueTest, SerialQueueThreadCarriesItsLabelCutToTheSystemLimit) {
  auto queue = dispatch.makeSerialQueue("audio.interleave.with.a.long.tail",
                                        QualityOfService::userInteractive);
  std::string name;
  // Asynchronously: a sync on an idle queue may run on the calling thread.
  queue->async([&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  });
  queue->sync([] {});
  // Linux allows a thread name 16 bytes with its terminating null, which leaves the first 15
  // characters; the queue's own label stays whole.
  EXPECT_EQ(name, "audio.interleav");
  EXPECT_EQ(queue->label(), "audio.interleave.with.a.long.tail");
}

TEST_F(DispatchQueueTest, GlobalQueueRunsItemsAtTheSameTime) {
  auto queue = dispatch.globalQueue(QualityOfService::userInteractive);
  EXPECT_EQ(queue, dispatch.globalQueue(QualityOfService::userInteractive));
  // Each item waits for the other to have started: only a concurrent queue lets both finish.
  Tally started;
  Tally metTheOther;
  for (int i = 0; i < 2; ++i) {
    queue->async([&] {
      started.add();
      // On a serial queue the first item would hold the second back and never see a count of 2, so
      // metTheOther could not reach 2.
      if (started.waitFor(2)) metTheOther.add();
    });
  }
  EXPECT_TRUE(metTheOther.waitFor(2));
}

TEST_F(DispatchQueueTest, SyncOnGlobalQueueWaitsForItsItem) {
  auto queue = dispatch.globalQueue(QualityOfService::utility);
  bool ran = false;
  queue->sync([&] {
    // Gives a sync that returned too early time to be caught with ran still false.
    std::this_thread::sleep_for(5ms);
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST_F(DispatchQueueTest, AsyncAfterRunsNoEarlierThanItsDelayAndInDeadlineOrder) {
  auto queue = dispatch.makeSerialQueue("delayed");
  std::mutex mutex;
  std::vector<std::string> order;
  Tally ran;
  // Taken before the submission, so the measured time includes the whole delay.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lateElapsed{};
  auto record = [&](std::string name) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(name));
    ran.add();
  };
  // Submitted longest delay first: running in submission order would give late, early, now, the
  // reverse of what is expected.
  queue->asyncAfter(120ms, [&] {
    lateElapsed = std::chrono::steady_clock::now() - start;
    record("late");
  });
  queue->asyncAfter(30ms, [&] { record("early"); });
  queue->asyncAfter(0ms, [&] { record("now"); });

  ASSERT_TRUE(ran.waitFor(3));
  queue->sync([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
  EXPECT_GE(lateElapsed, 120ms);
}

TEST_F(DispatchQueueTest, DelayedItemKeepsItsQueueAliveAfterTheQueueIsReleased) {
  Tally ran;
  // The only handle is a temporary that is gone when this statement ends, well before the 20 ms
  // are over.
  dispatch.makeSerialQueue("delayed-released")->asyncAfter(20ms, [&] { ran.add(); });
  EXPECT_TRUE(ran.waitFor(1));
}

}  // namespace
}  // namespace vellumor::platform::posix
