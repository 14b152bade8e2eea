/*
 * Derives the mode, the recording options and the announcement line from exact argument matches.
 * Nothing is kept between calls, so each answer depends on its input alone.
 */
#include "entry/mode_selection.h"

#include <algorithm>

namespace vellumor {

namespace {
bool hasFlag(const std::vector<std::string>& arguments, const char* flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}
}  // namespace

Mode chooseMode(const std::vector<std::string>& arguments) {
  const bool isSystemAudioPermissionProbe = hasFlag(arguments, "--probe-system-audio");
  const bool isSystemAudioDiagnostic = hasFlag(arguments, "--diagnose-system-audio");
  const bool isMicrophonePermissionProbe = hasFlag(arguments, "--probe-microphone");
  // The order of these returns is the precedence. Given both "--probe-system-audio" and
  // "--diagnose-system-audio", this test fails and the next one returns the diagnostic, so the
  // probe flag is never consulted.
  if (isMicrophonePermissionProbe) {
    return Mode::microphonePermissionProbe;
  }
  if (isSystemAudioDiagnostic) {
    return Mode::systemAudioDiagnostic;
  }
  if (isSystemAudioPermissionProbe) {
    return Mode::systemAudioPermissionProbe;
  }
  return Mode::recording;
}

RecordingOptions chooseRecordingOptions(const std::vector<std::string>& arguments) {
  return {.echoCancellation = hasFlag(arguments, "--echo-cancel")};
}

const char* readyLine(Mode mode) {
  switch (mode) {
    case Mode::microphonePermissionProbe:
      return "READY microphone-permission-probe";
    case Mode::systemAudioDiagnostic:
      return "READY system-audio-diagnostic";
    case Mode::systemAudioPermissionProbe:
      return "READY system-audio-permission-probe";
    // Leaves the switch for the bare "READY" below, which keeps a return on the path past it.
    case Mode::recording:
      break;
  }
  return "READY";
}

}  // namespace vellumor
