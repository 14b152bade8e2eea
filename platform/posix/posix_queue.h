#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch.h"
#include "platform/posix/delayed_scheduler.h"
#include "platform/posix/queue_host.h"
#include "platform/posix/task_list.h"

namespace vellumor::platform::posix {

// A queue served by its own threads, started with the first submission: one thread makes it
// serial, several make it concurrent. With none it is served by the thread that calls
// serveForever() (the main queue), and a serial queue given a QueueHost is served by the host's
// loop instead of a thread of its own. Releasing the queue lets its threads finish the items
// already submitted and end; pending delayed submissions and timers keep the queue alive until they
// are done. sync() on an idle serial queue runs the item on the calling thread while its own thread
// holds off, as a serial queue allows: the item still runs alone and in order, without a wake-up.
// Threads: every member may be called from any thread, except sync() from an item of the same
// serial queue.
class PosixQueue final : public Queue, public std::enable_shared_from_this<PosixQueue> {
 public:
  PosixQueue(std::string label, QualityOfService qos, unsigned workerCount,
             std::shared_ptr<DelayedScheduler> scheduler);
  // A serial queue served by `host`.
  PosixQueue(std::string label, QualityOfService qos, std::shared_ptr<DelayedScheduler> scheduler,
             QueueHost& host);
  ~PosixQueue() override;
  PosixQueue(const PosixQueue&) = delete;
  PosixQueue& operator=(const PosixQueue&) = delete;

  const std::string& label() const override;
  void async(Task task) override;
  void sync(const Task& task) override;
  void asyncAfter(Duration delay, Task task) override;
  bool isCurrent() const override;

  bool runHereIfIdle(const Task& task) override;

  // Runs `work` on this queue's thread once `deadline` has passed.
  void armAt(SteadyTime deadline, std::shared_ptr<TimedWork> work);

  // Serves a queue made with no threads on the calling thread, for good.
  [[noreturn]] void serveForever();

 private:
  std::string label_;
  QualityOfService qos_;
  unsigned workerCount_;
  std::shared_ptr<DelayedScheduler> scheduler_;
  void startWorkers();

  std::shared_ptr<TaskList> tasks_ = std::make_shared<TaskList>();
  std::once_flag workersStarted_;
};

}  // namespace vellumor::platform::posix
