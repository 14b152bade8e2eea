#pragma once

#include <memory>

#include "platform/dispatch.h"
#include "platform/process.h"

namespace vellumor::platform::posix {

class PosixDispatch;
class PosixProcessServices;
class PosixSystemInfo;
class QueueHost;

// The real dispatch runtime and process services of a POSIX host, made once per process and kept
// for its whole life. The platform assembly hands the three services to the logic.
//
// Threads: the accessors may be called from any thread; the services themselves state their rules.
class PosixRuntime {
 public:
  PosixRuntime();
  ~PosixRuntime();
  PosixRuntime(const PosixRuntime&) = delete;
  PosixRuntime& operator=(const PosixRuntime&) = delete;

  Dispatch& dispatch();
  ProcessServices& process();
  SystemInfo& system();

  // Serial queues of `qos` made from now on are served by `host`'s loop (see QueueHost).
  void hostSerialQueues(QualityOfService qos, std::shared_ptr<QueueHost> host);

 private:
  std::unique_ptr<PosixDispatch> dispatch_;
  std::unique_ptr<PosixProcessServices> process_;
  std::unique_ptr<PosixSystemInfo> system_;
};

}  // namespace vellumor::platform::posix
