#include "platform/linux/pulse_microphone_permission.h"

#include <algorithm>
#include <string>

#include "platform/linux/pulse_queries.h"

namespace vellumor::platform::pulse {

PulseMicrophonePermission::PulseMicrophonePermission(PulseConnection& connection,
                                                     Dispatch& dispatch, ProcessServices& process)
    : connection_(connection), dispatch_(dispatch), process_(process) {}

void PulseMicrophonePermission::requestAccess(std::function<void(bool granted)> completion) {
  dispatch_.globalQueue(QualityOfService::userInitiated)
      ->async([this, completion = std::move(completion)] { completion(check()); });
}

bool PulseMicrophonePermission::check() {
  std::string denial;
  {
    PulseConnection::Lock lock(connection_);
    if (!connection_.ensureReady()) {
      denial = "cannot reach the audio server (" + connection_.lastErrorText() + ")";
    } else {
      const auto sources = connection_.await<std::vector<DeviceInfo>>(
          [&](auto done) { querySources(connection_, std::move(done)); });
      const bool hasInput =
          sources && std::any_of(sources->begin(), sources->end(),
                                 [](const auto& source) { return !source.isMonitor; });
      if (!sources) {
        denial = "the audio server went away (" + connection_.lastErrorText() + ")";
      } else if (!hasInput) {
        denial = "the audio server offers no input source";
      }
    }
  }
  if (denial.empty()) return true;
  process_.writeStderrLine("WARNING: Microphone access denied: " + denial);
  return false;
}

}  // namespace vellumor::platform::pulse
