/*
 * Lets one loop serve several task lists, working from copies taken under the lock. An adopted
 * list calls wake() to rouse the loop, dueAt() tells the loop how long it may sleep, and
 * serveDue() runs what is ready. closeAll() ends this by letting go of the lists.
 */
#include "platform/posix/queue_host.h"

#include <algorithm>
#include <utility>

namespace vellumor::platform::posix {

void QueueHost::setWake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void QueueHost::wake() {
  std::lock_guard lock(mutex_);
  // Runs with mutex_ held, so the wake function must not call back into this host: the mutex is
  // not recursive.
  if (wake_) wake_();
}

void QueueHost::adopt(std::shared_ptr<TaskList> list) {
  // The list may outlive the host (a queue kept after the loop ended): it holds no reference back.
  list->setWake([host = std::weak_ptr<QueueHost>(weak_from_this())] {
    if (const auto self = host.lock()) self->wake();
  });
  {
    std::lock_guard lock(mutex_);
    lists_.push_back(std::move(list));
  }
  wake();
}

const std::vector<std::shared_ptr<TaskList>>& QueueHost::snapshot() {
  std::lock_guard lock(mutex_);
  std::erase_if(lists_, [](const auto& list) { return list->drained(); });
  serving_.assign(lists_.begin(), lists_.end());
  return serving_;
}

std::optional<SteadyTime> QueueHost::dueAt() {
  std::optional<SteadyTime> earliest;
  for (const auto& list : snapshot()) {
    if (const auto due = list->dueAt(); due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

void QueueHost::serveDue() {
  for (const auto& list : snapshot()) list->serveDue();
}

void QueueHost::closeAll() {
  std::vector<std::shared_ptr<TaskList>> lists;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but closed after its release, since a list that wakes the host
    // while closing needs mutex_ itself.
    lists.swap(lists_);
    serving_.clear();
  }
  for (const auto& list : lists) list->close();
}

}  // namespace vellumor::platform::posix
