#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vellumor::platform {

using Duration = std::chrono::nanoseconds;
using Task = std::function<void()>;

enum class QualityOfService { unspecified, background, utility, userInitiated, userInteractive };

// A queue of work items.
//
// Serial queues (the main queue and every queue made by makeSerialQueue) run one item at a time, in
// the order the items became due; an item submitted from a queue's own item runs after that item.
// Global queues may run several items at once.
class Queue {
 public:
  virtual ~Queue() = default;

  virtual const std::string& label() const = 0;

  // Submits `task` and returns without waiting for it.
  virtual void async(Task task) = 0;

  // Runs `task` on this queue and returns once it has finished. Must not be called from an item
  // running on this same serial queue.
  virtual void sync(const Task& task) = 0;

  // Submits `task` once `delay` has passed.
  virtual void asyncAfter(Duration delay, Task task) = 0;

  // Whether the caller is an item of this queue (a timer handler or a sync task on it included):
  // the question behind every "runs on queue X only" rule, checked by assertOnQueue.
  virtual bool isCurrent() const = 0;
  // On a serial queue with nothing waiting or running: runs `task` on the calling thread as this
  // queue's item, the queue held meanwhile, and returns true. Otherwise returns false at once
  // without running it. Never waits, so an audio thread may use it to skip a hand-off.
  virtual bool runHereIfIdle(const Task& task) = 0;
};

// A repeating timer whose handler runs on the queue it was made for, one call at a time.
// Configure with schedule() and setEventHandler(), then resume() once. Deadlines fall on whole
// intervals from the first, so a tick that runs late is followed at once by the ones it held up and
// the count of ticks keeps time; only a stall of many intervals is given up and restarted from now.
// After cancel() returns no new invocation of the handler starts; one already running is allowed
// to finish.
class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual void schedule(Duration firstDeadlineFromNow, Duration interval, Duration leeway) = 0;
  virtual void setEventHandler(Task handler) = 0;
  virtual void resume() = 0;
  virtual void cancel() = 0;
};

class Dispatch {
 public:
  virtual ~Dispatch() = default;

  // The serial queue that the main thread serves once runMainQueueForever() is called.
  virtual std::shared_ptr<Queue> mainQueue() = 0;

  virtual std::shared_ptr<Queue> makeSerialQueue(
      std::string label, QualityOfService qos = QualityOfService::unspecified) = 0;

  // A shared concurrent queue of the given quality of service.
  virtual std::shared_ptr<Queue> globalQueue(QualityOfService qos) = 0;

  virtual std::unique_ptr<TimerSource> makeTimer(std::shared_ptr<Queue> queue) = 0;

  // Gives the calling (main) thread to the main queue for good.
  [[noreturn]] virtual void runMainQueueForever() = 0;
};

}  // namespace vellumor::platform
