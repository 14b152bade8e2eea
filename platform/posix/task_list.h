#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/dispatch.h"

namespace vellumor::platform::posix {

// A first-in first-out list of work items shared by a queue and the threads that serve it.
// Threads: any thread may push; the serving threads take. Once closed, takers drain what is left
// and then get nothing, so work submitted before the queue was released still runs.
class TaskList {
 public:
  void push(Task task);

  // Waits for the next item; nothing once the list is closed and empty.
  std::optional<Task> take();

  void close();

  // Runs the items on the calling thread until the list is closed and drained.
  void serve();

  // Whether the calling thread is inside serve() of this list.
  bool isServedByThisThread() const;

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

}  // namespace vellumor::platform::posix
