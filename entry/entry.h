#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recorder/recording_control.h"

namespace vellumor {

// The work of each mode, as the entry reaches it. Each one-shot routine runs on the main queue,
// prints its own result line and ends the process itself.
struct ModeRoutines {
  std::function<std::shared_ptr<RecordingControl>(const RecordingOptions&)> makeRecorder;
  std::function<void()> probeMicrophone;
  std::function<void()> diagnoseSystemAudio;
  std::function<void()> probeSystemAudio;
};

// The routines the shipped tool runs, on `platform`.
ModeRoutines productionModeRoutines(const platform::Platform& platform);

// Reads the flags in `arguments` (the program path included), announces the mode, schedules its
// work on the main queue and gives the calling thread to the main queue for good.
[[noreturn]] void runEntry(const platform::Platform& platform,
                           const std::vector<std::string>& arguments, const ModeRoutines& routines);

}  // namespace vellumor
