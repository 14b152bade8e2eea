#pragma once

#include "platform/audio_engine.h"
#include "platform/dispatch.h"
#include "platform/linux/pulse_connection.h"
#include "platform/process.h"

namespace vellumor::platform::pulse {

// There is no per-application microphone consent here: access counts as granted when the audio
// server accepts us and offers at least one input source (a source that is not a sink's monitor).
// A denial says why on standard error, as a warning.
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
