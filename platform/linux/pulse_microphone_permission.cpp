/*
 * Decides a permission request by whether the audio server can be reached, off the caller's
 * thread: an empty denial text means granted, anything else is logged.
 */
#include "platform/linux/pulse_microphone_permission.h"

#include <string>

#include "platform/log_line.h"

namespace vellumor::platform::pulse {

PulseMicrophonePermission::PulseMicrophonePermission(PulseConnection& connection,
                                                     Dispatch& dispatch, ProcessServices& process)
    : connection_(connection), dispatch_(dispatch), process_(process) {}

void PulseMicrophonePermission::requestAccess(std::function<void(bool granted)> completion) {
  // The task captures a bare `this`, so this object must outlive it.
  dispatch_.globalQueue(QualityOfService::userInitiated)
      ->async([this, completion = std::move(completion)] { completion(check()); });
}

bool PulseMicrophonePermission::check() {
  std::string denial;
  {
    // The error text is copied out under the lock, which ends before the log line is written.
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) {
      denial = "cannot reach the audio server (" + connection_.lastErrorText() + ")";
    }
  }
  if (denial.empty()) return true;
  writeLogLine(process_, LogLevel::warning, {"Microphone access denied: ", denial});
  return false;
}

}  // namespace vellumor::platform::pulse
