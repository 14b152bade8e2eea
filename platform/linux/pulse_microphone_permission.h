#pragma once

#include "platform/dispatch.h"
#include "platform/linux/pulse_connection.h"
#include "platform/microphone_permission.h"
#include "platform/process.h"

namespace vellumor::platform::pulse {

// There is no per-application microphone consent here: access counts as granted when the audio
// server accepts us. Whether a microphone is there is another question, which the audio engine
// answers with its input format (a machine without one records the system audio alone). A denial
// says why on standard error, as a warning.
//
// Thread rules: requestAccess() from any thread but the client library's; the answer comes on a
// global queue.
class PulseMicrophonePermission : public MicrophonePermission {
 public:
  PulseMicrophonePermission(PulseConnection& connection, Dispatch& dispatch,
                            ProcessServices& process);
  void requestAccess(std::function<void(bool granted)> completion) override;

 private:
  bool check();

  PulseConnection& connection_;
  Dispatch& dispatch_;
  ProcessServices& process_;
};

}  // namespace vellumor::platform::pulse
