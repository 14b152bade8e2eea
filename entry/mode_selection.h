#pragma once

#include <string>
#include <vector>

#include "recorder/recording_control.h"

namespace vellumor {

enum class Mode {
  microphonePermissionProbe,
  systemAudioDiagnostic,
  systemAudioPermissionProbe,
  recording
};

// The mode the command line asks for. A flag counts only as a whole argument, byte for byte
// (the program path included); every other argument is ignored. Precedence: microphone probe,
// diagnostic, system-audio probe; with none of them the tool records.
Mode chooseMode(const std::vector<std::string>& arguments);

// What the command line asks of recording mode: "--echo-cancel" counts as a whole argument, like
// the mode flags.
RecordingOptions chooseRecordingOptions(const std::vector<std::string>& arguments);

// The first line the mode prints on standard error (without its line feed).
const char* readyLine(Mode mode);

}  // namespace vellumor
