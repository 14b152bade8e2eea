#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch.h"

namespace vellumor::platform::posix {

using SteadyTime = std::chrono::steady_clock::time_point;

// Work that a list runs when its deadline comes, on the thread that serves the list; it is armed
// again by whoever wants another run, so a repeating timer costs no thread of its own.
class TimedWork {
 public:
  virtual ~TimedWork() = default;
  virtual void fire() = 0;
};

// A first-in first-out list of work items shared by a queue and the threads that serve it, plus
// the timed work armed on it.
// Threads: any thread may push, arm or run an item in place; the serving threads take. Once
// closed, takers drain the items left and then get nothing, so work submitted before the queue
// was released still runs; timed work not yet due is dropped.
class TaskList {
 public:
  void push(Task task);

  // Runs `work` on a serving thread once `deadline` has passed, before the items then waiting.
  void armAt(SteadyTime deadline, std::shared_ptr<TimedWork> work);

  // For a list served by one thread: when nothing is waiting or running, runs `task` on the
  // calling thread while the server holds off, and returns true; otherwise returns false at once.
  bool runHereIfIdle(const Task& task);

  void close();

  // Runs the items on the calling thread until the list is closed and drained.
  void serve();

  // Whether the calling thread is running an item of this list.
  bool isServedByThisThread() const;

  // For a list served from another loop's thread (see QueueHost) instead of by serve(): `wake` is
  // called, on the thread that adds it, whenever work comes that the loop must look at. Set before
  // the list is used.
  void setWake(std::function<void()> wake);
  // Runs on the calling thread, without waiting, the items waiting and the timed work due now.
  // Returns at once while another thread runs an item in place (that thread wakes the loop when it
  // leaves work behind).
  void serveDue();
  // When the loop must next call serveDue(): now while items wait, else the earliest armed
  // deadline; nothing when neither. Closed and drained lists have none.
  std::optional<SteadyTime> dueAt();
  bool drained();

 private:
  struct Timed {
    SteadyTime deadline;
    std::uint64_t order = 0;
    std::shared_ptr<TimedWork> work;
  };
  struct Next {
    Task task;
    std::shared_ptr<TimedWork> timed;
  };

  // Waits for the next due timed work or item; nothing once the list is closed and empty.
  std::optional<Next> take();
  // The next item or due timed work, counted as running; the lock must be held.
  Next popNext(SteadyTime now);
  void finishedOne();
  void runOne(Next& next);
  // Wakes one serving thread (or every one) and the hosting loop, if any.
  void notifyServer(bool everyServer);

  std::mutex mutex_;
  std::condition_variable available_;
  std::function<void()> wake_;
  std::deque<Task> tasks_;
  std::vector<Timed> timed_;  // earliest deadline (then earliest armed) last
  std::uint64_t nextOrder_ = 0;
  unsigned running_ = 0;  // items in progress, on servers or in place
  bool heldInPlace_ = false;
  bool closed_ = false;
};

}  // namespace vellumor::platform::posix
