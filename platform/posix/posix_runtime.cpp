/*
 * Owns the three platform services and hands out references, valid while the runtime lives.
 */
#include "platform/posix/posix_runtime.h"

#include "platform/posix/posix_dispatch.h"
#include "platform/posix/posix_process_services.h"
#include "platform/posix/posix_system_info.h"

namespace vellumor::platform::posix {

// Members are built in declaration order, so dispatch_ exists before process_ takes its main
// queue.
PosixRuntime::PosixRuntime()
    : dispatch_(std::make_unique<PosixDispatch>()),
      process_(std::make_unique<PosixProcessServices>(dispatch_->mainQueue())),
      system_(std::make_unique<PosixSystemInfo>()) {}

// Defaulted here, where the forward-declared service types are complete and unique_ptr can delete
// them.
PosixRuntime::~PosixRuntime() = default;

Dispatch& PosixRuntime::dispatch() { return *dispatch_; }

ProcessServices& PosixRuntime::process() { return *process_; }

SystemInfo& PosixRuntime::system() { return *system_; }

void PosixRuntime::hostSerialQueues(QualityOfService qos, std::shared_ptr<QueueHost> host) {
  dispatch_->hostSerialQueues(qos, std::move(host));
}

}  // namespace vellumor::platform::posix
