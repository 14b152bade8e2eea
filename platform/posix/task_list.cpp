#include "platform/posix/task_list.h"

#include <utility>

namespace vellumor::platform::posix {
namespace {

thread_local const TaskList* servedList = nullptr;

}  // namespace

void TaskList::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  available_.notify_one();
}

std::optional<Task> TaskList::take() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !tasks_.empty() || closed_; });
  if (tasks_.empty()) return std::nullopt;
  Task next = std::move(tasks_.front());
  tasks_.pop_front();
  return next;
}

void TaskList::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  available_.notify_all();
}

void TaskList::serve() {
  servedList = this;
  while (std::optional<Task> task = take()) {
    (*task)();
  }
  servedList = nullptr;
}

bool TaskList::isServedByThisThread() const { return servedList == this; }

}  // namespace vellumor::platform::posix
