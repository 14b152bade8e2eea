#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/posix/task_list.h"

namespace vellumor::platform::posix {

// Serial queues served by a thread that another loop owns, between its own events, instead of by
// threads of their own: an audio client's loop hosting the mixing timer's queue, so that a tick and
// the audio that arrived for it share one wake-up. The loop calls serveDue() on its thread whenever
// dueAt() has come, and sleeps no longer than that; the wake function, given by the loop, is
// called from any thread that adds work the loop must look at sooner.
// Threads: adopt(), setWake() and the wake-ups from any thread; dueAt() and serveDue() on the
// hosting loop's thread only.
class QueueHost : public std::enable_shared_from_this<QueueHost> {
 public:
  // Until a wake function is set, work added to a hosted queue waits for the loop's next look.
  void setWake(std::function<void()> wake);

  // Serves `list` from now on, until it is closed and drained.
  void adopt(std::shared_ptr<TaskList> list);

  // The earliest moment a hosted list has work for serveDue(), if any.
  std::optional<SteadyTime> dueAt();
  // Runs every hosted list's waiting items and due timed work.
  void serveDue();
  // For a loop that ends: every hosted list is closed, its timed work dropped (a timer's armed tick
  // holds its queue) and nothing more is served.
  void closeAll();

 private:
  void wake();
  // The hosted lists, copied out so that none is served with the host's lock held (reused: the
  // loop allocates nothing per tick).
  const std::vector<std::shared_ptr<TaskList>>& snapshot();

  std::mutex mutex_;
  std::function<void()> wake_;
  std::vector<std::shared_ptr<TaskList>> lists_;
  std::vector<std::shared_ptr<TaskList>> serving_;  // the loop's thread only
};

}  // namespace vellumor::platform::posix
