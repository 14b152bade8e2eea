#include "platform/posix/task_list.h"

#include <algorithm>
#include <utility>

namespace vellumor::platform::posix {
namespace {

thread_local const TaskList* servedList = nullptr;

// Marks the calling thread as running an item of `list` for one scope; nests when an item runs
// another queue's item in place.
class ServingScope {
 public:
  explicit ServingScope(const TaskList* list) : previous_(std::exchange(servedList, list)) {}
  ~ServingScope() { servedList = previous_; }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  const TaskList* previous_;
};

}  // namespace

void TaskList::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  notifyServer(false);
}

void TaskList::notifyServer(bool everyServer) {
  if (everyServer) {
    available_.notify_all();
  } else {
    available_.notify_one();
  }
  if (wake_) wake_();
}

void TaskList::setWake(std::function<void()> wake) { wake_ = std::move(wake); }

void TaskList::armAt(SteadyTime deadline, std::shared_ptr<TimedWork> work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const Timed entry{deadline, nextOrder_++, std::move(work)};
    const auto later = [](const Timed& a, const Timed& b) {
      return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
    };
    timed_.insert(std::upper_bound(timed_.begin(), timed_.end(), entry, later), entry);
  }
  // Every server: the one waiting for an earlier deadline may not be the one that wakes.
  notifyServer(true);
}

bool TaskList::runHereIfIdle(const Task& task) {
  {
    std::lock_guard lock(mutex_);
    if (heldInPlace_ || running_ > 0 || !tasks_.empty()) return false;
    heldInPlace_ = true;
    ++running_;
  }
  struct Release {
    TaskList& list;
    ~Release() {
      bool serverHasWork = false;
      {
        std::lock_guard lock(list.mutex_);
        list.heldInPlace_ = false;
        --list.running_;
        serverHasWork = !list.tasks_.empty() || !list.timed_.empty();
      }
      // Only when items waited for this one, or timed work needs its wait re-armed: waking an idle
      // server for nothing would cost the very wake-up that running in place saves.
      if (serverHasWork) list.notifyServer(false);
    }
  } release{*this};
  const ServingScope serving(this);
  task();
  return true;
}

std::optional<TaskList::Next> TaskList::take() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (closed_ && tasks_.empty()) return std::nullopt;
    const bool due = !timed_.empty() && timed_.back().deadline <= std::chrono::steady_clock::now();
    if (!heldInPlace_ && (due || !tasks_.empty())) break;
    if (!heldInPlace_ && !timed_.empty()) {
      // A copy: arming while waiting may move the entries.
      const SteadyTime next = timed_.back().deadline;
      available_.wait_until(lock, next);
    } else {
      available_.wait(lock);
    }
  }
  return popNext(std::chrono::steady_clock::now());
}

TaskList::Next TaskList::popNext(SteadyTime now) {
  ++running_;
  if (!timed_.empty() && timed_.back().deadline <= now) {
    Next next{nullptr, std::move(timed_.back().work)};
    timed_.pop_back();
    return next;
  }
  Next next{std::move(tasks_.front()), nullptr};
  tasks_.pop_front();
  return next;
}

void TaskList::finishedOne() {
  std::lock_guard lock(mutex_);
  --running_;
}

void TaskList::runOne(Next& next) {
  if (next.timed) {
    next.timed->fire();
  } else {
    next.task();
  }
  // Released before the next wait: it may own what the item was done with.
  next = Next{};
  finishedOne();
}

void TaskList::close() {
  std::vector<Timed> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::swap(dropped, timed_);
  }
  available_.notify_all();
}

void TaskList::serve() {
  const ServingScope serving(this);
  while (std::optional<Next> next = take()) runOne(*next);
}

void TaskList::serveDue() {
  const ServingScope serving(this);
  for (;;) {
    Next next;
    {
      std::lock_guard lock(mutex_);
      const SteadyTime now = std::chrono::steady_clock::now();
      const bool due = !timed_.empty() && timed_.back().deadline <= now;
      if (heldInPlace_ || (!due && tasks_.empty())) return;
      next = popNext(now);
    }
    runOne(next);
  }
}

std::optional<SteadyTime> TaskList::dueAt() {
  std::lock_guard lock(mutex_);
  if (!tasks_.empty()) return std::chrono::steady_clock::now();
  if (timed_.empty()) return std::nullopt;
  return timed_.back().deadline;
}

bool TaskList::drained() {
  std::lock_guard lock(mutex_);
  return closed_ && tasks_.empty() && running_ == 0;
}

bool TaskList::isServedByThisThread() const { return servedList == this; }

}  // namespace vellumor::platform::posix
