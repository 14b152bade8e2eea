/*
 * Creates the queues and timers of the runtime, all sharing one delayed scheduler. Serial queues
 * are made anew on each request, either on their own or on a host registered for their quality of
 * service, while global queues are created on first use and then reused. One mutex guards both
 * per-quality tables, which are indexed by the enum's value.
 */
#include "platform/posix/posix_dispatch.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "platform/posix/posix_timer_source.h"

namespace vellumor::platform::posix {
namespace {

// Enough threads that one blocking item does not stall the others, few enough for a helper tool.
unsigned globalPoolWidth() { return std::clamp(std::thread::hardware_concurrency(), 2U, 4U); }

std::string globalQueueLabel(QualityOfService qos) {
  const char* name = "default";
  switch (qos) {
    case QualityOfService::background:
      name = "background";
      break;
    case QualityOfService::utility:
      name = "utility";
      break;
    case QualityOfService::userInitiated:
      name = "user-initiated";
      break;
    case QualityOfService::userInteractive:
      name = "user-interactive";
      break;
    // Keeps the initial name, giving "global.default".
    case QualityOfService::unspecified:
      break;
  }
  return std::string("global.") + name;
}

}  // namespace

// Uses scheduler_, which must therefore stay declared before mainQueue_ in the class.
PosixDispatch::PosixDispatch()
    : mainQueue_(
          std::make_shared<PosixQueue>("main", QualityOfService::userInteractive, 0, scheduler_)) {}

std::shared_ptr<Queue> PosixDispatch::mainQueue() { return mainQueue_; }

std::shared_ptr<Queue> PosixDispatch::makeSerialQueue(std::string label, QualityOfService qos) {
  std::shared_ptr<QueueHost> host;
  {
    std::lock_guard lock(perQualityMutex_);
    // The host is copied under the lock, so replacing it meanwhile cannot release it before the
    // queue is built. at() throws for a quality outside the table.
    host = hosts_.at(static_cast<std::size_t>(qos));
  }
  if (host) return std::make_shared<PosixQueue>(std::move(label), qos, scheduler_, *host);
  return std::make_shared<PosixQueue>(std::move(label), qos, 1, scheduler_);
}

// Queues already made keep what they were built with; a null host returns later ones to the
// unhosted form.
void PosixDispatch::hostSerialQueues(QualityOfService qos, std::shared_ptr<QueueHost> host) {
  std::lock_guard lock(perQualityMutex_);
  hosts_.at(static_cast<std::size_t>(qos)) = std::move(host);
}

std::shared_ptr<Queue> PosixDispatch::globalQueue(QualityOfService qos) {
  // Held through creation, so two threads asking first for the same quality get the same queue.
  std::lock_guard lock(perQualityMutex_);
  std::shared_ptr<PosixQueue>& queue = globalQueues_.at(static_cast<std::size_t>(qos));
  if (!queue) {
    queue = std::make_shared<PosixQueue>(globalQueueLabel(qos), qos, globalPoolWidth(), scheduler_);
  }
  return queue;
}

std::unique_ptr<TimerSource> PosixDispatch::makeTimer(std::shared_ptr<Queue> queue) {
  // Every queue of this runtime is a PosixQueue: the timer arms its ticks on the queue itself.
  auto own = std::dynamic_pointer_cast<PosixQueue>(std::move(queue));
  // A null queue or one of another type ends the process here.
  if (!own) std::terminate();
  return std::make_unique<PosixTimerSource>(std::move(own));
}

void PosixDispatch::runMainQueueForever() { mainQueue_->serveForever(); }

}  // namespace vellumor::platform::posix
