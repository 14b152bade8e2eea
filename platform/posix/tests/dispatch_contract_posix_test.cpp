// The dispatch contract on the POSIX runtime's real threads.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/posix/posix_runtime.h"
#include "platform/posix/queue_host.h"
#include "platform/tests/dispatch_contract.h"

namespace vellumor::platform::contract {
namespace {

// Owns its runtime, so each instance the factory below makes has queues and threads of its own.
class PosixDispatch final : public OnWallClock<DispatchUnderTest> {
 public:
  Dispatch& dispatch() override { return runtime_.dispatch(); }

 private:
  posix::PosixRuntime runtime_;
};

// A loop of the test's own that serves hosted queues between waits, as an audio client's loop does.
class HostingLoop {
 public:
  HostingLoop() {
    // The flag is set under the mutex that the loop's wait holds, so a wake that lands between
    // dueAt() and the wait is not lost: the predicate finds woken_ true and the wait returns at
    // once.
    host_->setWake([this] {
      {
        std::lock_guard lock(mutex_);
        woken_ = true;
      }
      changed_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
  }
  ~HostingLoop() {
    host_->setWake(nullptr);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
    // Only after the join, so the loop thread is no longer inside serveDue() when the queues are
    // closed.
    host_->closeAll();
  }
  HostingLoop(const HostingLoop&) = delete;
  HostingLoop& operator=(const HostingLoop&) = delete;

  const std::shared_ptr<posix::QueueHost>& host() const { return host_; }

 private:
  void run() {
    for (;;) {
      const auto due = host_->dueAt();
      {
        std::unique_lock lock(mutex_);
        const auto woken = [this] { return woken_ || stopping_; };
        if (due) {
          changed_.wait_until(lock, *due, woken);
        } else {
          changed_.wait(lock, woken);
        }
        if (stopping_) return;
        // Cleared before serving, not after: work that arrives during serveDue() sets it again,
        // and the next wait returns at once.
        woken_ = false;
      }
      // Called without mutex_ held: a served item may submit more work, and the wake then runs on
      // this same thread and takes that mutex.
      host_->serveDue();
    }
  }

  std::shared_ptr<posix::QueueHost> host_ = std::make_shared<posix::QueueHost>();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Every serial queue served by a hosting loop instead of a thread of its own.
class HostedPosixDispatch final : public OnWallClock<DispatchUnderTest> {
 public:
  HostedPosixDispatch() {
    // Done in the constructor, before a test can make a queue, and for each level, so a serial
    // queue is hosted whichever of these a test asks for.
    for (const auto qos :
         {QualityOfService::background, QualityOfService::utility, QualityOfService::unspecified,
          QualityOfService::userInitiated, QualityOfService::userInteractive}) {
      runtime_.hostSerialQueues(qos, loop_.host());
    }
  }
  Dispatch& dispatch() override { return runtime_.dispatch(); }

 private:
  HostingLoop loop_;  // outlives the runtime
  posix::PosixRuntime runtime_;
};

INSTANTIATE_TEST_SUITE_P(
    Contract, DispatchContractTest,
    ::testing::Values(
        Implementation<DispatchUnderTest>{
            "Posix", [] { return std::unique_ptr<DispatchUnderTest>(new PosixDispatch()); }},
        Implementation<DispatchUnderTest>{
            "PosixHosted",
            [] { return std::unique_ptr<DispatchUnderTest>(new HostedPosixDispatch()); }}),
    implementationName<DispatchUnderTest>);

}  // namespace
}  // namespace vellumor::platform::contract
