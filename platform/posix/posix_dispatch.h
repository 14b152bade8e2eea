#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch.h"
#include "platform/posix/delayed_scheduler.h"
#include "platform/posix/posix_queue.h"

namespace vellumor::platform::posix {

// The dispatch runtime: the main queue, serial queues with a thread each, one small concurrent
// pool per quality of service, and one scheduler thread for delayed submissions; timers tick on
// their queue's own thread. Serial queues of one quality of service may be handed to a QueueHost
// instead (hostSerialQueues).
// Threads: any thread may call any member; runMainQueueForever() only from the main thread.
class PosixDispatch final : public Dispatch {
 public:
  PosixDispatch();

  std::shared_ptr<Queue> mainQueue() override;
  std::shared_ptr<Queue> makeSerialQueue(std::string label, QualityOfService qos) override;
  std::shared_ptr<Queue> globalQueue(QualityOfService qos) override;
  std::unique_ptr<TimerSource> makeTimer(std::shared_ptr<Queue> queue) override;
  [[noreturn]] void runMainQueueForever() override;

  // Serial queues of `qos` made from now on are served by `host`'s loop; it must outlive them or
  // their work stops with it.
  void hostSerialQueues(QualityOfService qos, std::shared_ptr<QueueHost> host);

 private:
  static constexpr std::size_t kQualityCount = 5;

  std::shared_ptr<DelayedScheduler> scheduler_ = std::make_shared<DelayedScheduler>();
  std::shared_ptr<PosixQueue> mainQueue_;
  std::mutex perQualityMutex_;  // guards the two tables below
  std::array<std::shared_ptr<PosixQueue>, kQualityCount> globalQueues_;
  std::array<std::shared_ptr<QueueHost>, kQualityCount> hosts_;
};

}  // namespace vellumor::platform::posix
