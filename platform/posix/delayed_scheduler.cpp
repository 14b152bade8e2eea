#include "platform/posix/delayed_scheduler.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

#include "platform/posix/worker_thread.h"

namespace vellumor::platform::posix {
namespace {

struct Entry {
  SteadyTime deadline;
  std::uint64_t order;
  Task action;
};

// Orders the heap so that the earliest deadline, then the earliest given, comes out first.
struct LaterFirst {
  bool operator()(const Entry& a, const Entry& b) const {
    return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
  }
};

}  // namespace

struct DelayedScheduler::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::priority_queue<Entry, std::vector<Entry>, LaterFirst> entries;
  std::uint64_t nextOrder = 0;
  bool threadStarted = false;
  bool closed = false;

  void runUntilClosed() {
    std::unique_lock lock(mutex);
    while (!closed) {
      if (entries.empty()) {
        changed.wait(lock);
      } else if (const SteadyTime next = entries.top().deadline;
                 next > std::chrono::steady_clock::now()) {
        // A copy: the waiting wakes to compare it while new entries may have moved the heap.
        changed.wait_until(lock, next);
      } else {
        // priority_queue::top is const; the entry is popped right after, so moving from it is safe.
        Task action = std::move(const_cast<Entry&>(entries.top()).action);
        entries.pop();
        lock.unlock();
        action();
        // Released unlocked: it may hold the last reference to the scheduler itself.
        action = nullptr;
        lock.lock();
      }
    }
  }
};

DelayedScheduler::DelayedScheduler() : state_(std::make_shared<State>()) {}

DelayedScheduler::~DelayedScheduler() {
  decltype(state_->entries) dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    std::swap(dropped, state_->entries);
  }
  state_->changed.notify_all();
}

void DelayedScheduler::at(SteadyTime deadline, Task action) {
  bool startThread = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->entries.push(Entry{deadline, state_->nextOrder++, std::move(action)});
    startThread = !std::exchange(state_->threadStarted, true);
  }
  if (startThread) {
    startWorkerThread("dispatch.timers", QualityOfService::userInteractive,
                      [state = state_] { state->runUntilClosed(); });
  } else {
    state_->changed.notify_all();
  }
}

}  // namespace vellumor::platform::posix
