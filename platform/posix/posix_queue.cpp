/*
 * Feeds submitted work into one task list and leaves the running to whichever thread serves that
 * list. async() and armAt() start the workers before adding work, while a delayed submission waits
 * in the scheduler and then enters through async(). sync() runs its item in place when it can, and
 * otherwise submits it and blocks until it has run.
 */
#include "platform/posix/posix_queue.h"

#include <cassert>
#include <condition_variable>
#include <exception>
#include <utility>

#include "platform/posix/worker_thread.h"

namespace vellumor::platform::posix {

PosixQueue::PosixQueue(std::string label, QualityOfService qos, unsigned workerCount,
                       std::shared_ptr<DelayedScheduler> scheduler)
    : label_(std::move(label)),
      qos_(qos),
      workerCount_(workerCount),
      scheduler_(std::move(scheduler)) {}

// With a worker count of 0, startWorkers() begins no thread and the adopted list is left to the
// host's loop.
PosixQueue::PosixQueue(std::string label, QualityOfService qos,
                       std::shared_ptr<DelayedScheduler> scheduler, QueueHost& host)
    : PosixQueue(std::move(label), qos, 0, std::move(scheduler)) {
  host.adopt(tasks_);
}

PosixQueue::~PosixQueue() { tasks_->close(); }

const std::string& PosixQueue::label() const { return label_; }

void PosixQueue::startWorkers() {
  std::call_once(workersStarted_, [this] {
    for (unsigned i = 0; i < workerCount_; ++i) {
      // The thread's function holds the list, not the queue, so a serving worker does not keep the
      // queue from being destroyed.
      startWorkerThread(label_, qos_, [tasks = tasks_] { tasks->serve(); });
    }
  });
}

void PosixQueue::async(Task task) {
  startWorkers();
  tasks_->push(std::move(task));
}

void PosixQueue::armAt(SteadyTime deadline, std::shared_ptr<TimedWork> work) {
  startWorkers();
  tasks_->armAt(deadline, std::move(work));
}

void PosixQueue::sync(const Task& task) {
  // Waiting for an item behind the one running here would never end.
  assert(workerCount_ > 1 || !tasks_->isServedByThisThread());
  if (runHereIfIdle(task)) return;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // Captures the locals by reference, which works only because sync() does not return before
  // `done` is set.
  async([&] {
    task();
    std::lock_guard lock(mutex);
    done = true;
    // Notified under the lock: the waiter's locals die as soon as it sees `done`.
    finished.notify_one();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

bool PosixQueue::runHereIfIdle(const Task& task) {
  // A queue of 4 workers gets false here, so its sync() calls go through async().
  return workerCount_ <= 1 && tasks_->runHereIfIdle(task);
}

void PosixQueue::asyncAfter(Duration delay, Task task) {
  if (delay <= Duration::zero()) {
    async(std::move(task));
    return;
  }
  scheduler_->at(std::chrono::steady_clock::now() + delay,
                 [self = shared_from_this(), task = std::move(task)]() mutable {
                   self->async(std::move(task));
                 });
}

bool PosixQueue::isCurrent() const { return tasks_->isServedByThisThread(); }

void PosixQueue::serveForever() {
  tasks_->serve();
  // The main queue belongs to the dispatch runtime, which lives as long as the process.
  std::terminate();
}

}  // namespace vellumor::platform::posix
