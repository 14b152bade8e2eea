#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_runtime.h"

// Each scenario serves the main queue for good, so it runs in a child process; the child
// re-executes this binary, so no thread of the test runner is copied into it.
namespace vellumor::platform::posix {
namespace {

using namespace std::chrono_literals;

class ProcessLifecycleDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Lives for the whole child process: nothing may be torn down behind the threads.
PosixRuntime& childRuntime() {
  static auto* runtime = new PosixRuntime;
  return *runtime;
}

bool sigpipeHasItsDefaultAction() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

void interruptTwiceScenario() {
  PosixRuntime& runtime = childRuntime();
  const pthread_t mainThread = pthread_self();
  static int handled = 0;  // main queue only
  static bool allOnMain = true;
  runtime.process().handleInterrupts([&runtime, mainThread] {
    ++handled;
    allOnMain = allOnMain && pthread_equal(pthread_self(), mainThread) != 0;
    if (handled < 2) return;
    runtime.process().writeStderrLine(std::to_string(handled) + " interrupts handled" +
                                      (allOnMain ? " on the main thread" : " elsewhere") +
                                      (sigpipeHasItsDefaultAction() ? ", SIGPIPE untouched" : ""));
    // Leaves time for a third, unexpected run to show up as a different status.
    runtime.dispatch().mainQueue()->asyncAfter(50ms, [&runtime] { runtime.process().exit(7); });
  });
  // One delivery on the main thread, one on a worker thread.
  runtime.dispatch().mainQueue()->async([&runtime] {
    raise(SIGINT);
    runtime.dispatch().makeSerialQueue("raiser")->async([] { raise(SIGINT); });
  });
  runtime.dispatch().runMainQueueForever();
}

TEST_F(ProcessLifecycleDeathTest,
       EachInterruptRunsTheTaskOnceOnTheMainQueueWithoutEndingTheProcess) {
  EXPECT_EXIT(interruptTwiceScenario(), ::testing::ExitedWithCode(7),
              "^2 interrupts handled on the main thread, SIGPIPE untouched\n$");
}

void exitWhileBusyScenario() {
  PosixRuntime& runtime = childRuntime();
  Dispatch& dispatch = runtime.dispatch();
  // Keep several threads writing and ticking while another one ends the process.
  static std::atomic<bool> forever{true};
  auto chatty = dispatch.makeSerialQueue("chatty");
  chatty->async([&runtime] {
    while (forever) runtime.process().writeStderrLine("busy line");
  });
  static std::unique_ptr<TimerSource> timer = dispatch.makeTimer(dispatch.makeSerialQueue("ticks"));
  timer->schedule(0ms, 1ms, 0ms);
  timer->setEventHandler([] { std::vector<int> churn(256, 1); });
  timer->resume();
  for (int i = 0; i < 4; ++i) {
    dispatch.globalQueue(QualityOfService::utility)->async([] {
      while (forever) std::this_thread::sleep_for(1ms);
    });
  }
  dispatch.makeSerialQueue("ender")->asyncAfter(100ms, [&runtime] {
    runtime.process().writeStderrLine("ending from a worker");
    runtime.process().exit(3);
  });
  dispatch.runMainQueueForever();
}

TEST_F(ProcessLifecycleDeathTest, ExitFromAWorkerEndsAtOnceWithItsStatusWhileOthersAreBusy) {
  // Only whole lines: the busy writer is never cut off mid-line in the output.
  EXPECT_EXIT(exitWhileBusyScenario(), ::testing::ExitedWithCode(3),
              "^(busy line\n)*ending from a worker\n(busy line\n)*$");
}

void mainQueueScenario() {
  PosixRuntime& runtime = childRuntime();
  auto main = runtime.dispatch().mainQueue();
  const pthread_t mainThread = pthread_self();
  static std::vector<int> order;  // main queue only
  static bool allOnMain = true;
  // Submitted before the main thread serves the queue: they wait for it.
  for (int i = 0; i < 100; ++i) {
    main->async([i, mainThread] {
      order.push_back(i);
      allOnMain = allOnMain && pthread_equal(pthread_self(), mainThread) != 0;
    });
  }
  runtime.dispatch().makeSerialQueue("sync-caller")->async([&runtime, main] {
    std::size_t seen = 0;
    main->sync([&seen] { seen = order.size(); });
    main->asyncAfter(10ms, [&runtime, seen] {
      const bool inOrder = std::is_sorted(order.begin(), order.end()) && order.size() == 100;
      runtime.process().writeStderrLine("sync saw " + std::to_string(seen) + ", in order " +
                                        (inOrder ? "yes" : "no") + ", on main " +
                                        (allOnMain ? "yes" : "no"));
      runtime.process().exit(0);
    });
  });
  runtime.dispatch().runMainQueueForever();
}

TEST_F(ProcessLifecycleDeathTest, MainQueueRunsItemsInOrderOnTheMainThread) {
  EXPECT_EXIT(mainQueueScenario(), ::testing::ExitedWithCode(0),
              "^sync saw 100, in order yes, on main yes\n$");
}

}  // namespace
}  // namespace vellumor::platform::posix
