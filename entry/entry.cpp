#include "entry/entry.h"

#include <cstdlib>

#include "entry/mode_selection.h"
#include "entry/recording_mode.h"

namespace vellumor {

void runEntry(const platform::Platform& platform, const std::vector<std::string>& arguments,
              const ModeRoutines& routines) {
  const Mode mode = chooseMode(arguments);
  // Recording announces itself once its interrupt handling is in place.
  if (mode != Mode::recording) platform.process.writeStderrLine(readyLine(mode));
  const auto mainQueue = platform.dispatch.mainQueue();
  switch (mode) {
    case Mode::microphonePermissionProbe:
      mainQueue->async(routines.probeMicrophone);
      break;
    case Mode::systemAudioDiagnostic:
      mainQueue->async(routines.diagnoseSystemAudio);
      break;
    case Mode::systemAudioPermissionProbe:
      mainQueue->async(routines.probeSystemAudio);
      break;
    case Mode::recording:
      beginRecordingMode(platform, chooseRecordingOptions(arguments), routines.makeRecorder);
      break;
  }
  // Scheduled work begins only here, so the interrupt handling is in place before the start.
  platform.dispatch.runMainQueueForever();
  // The attribute does not carry through the virtual call; the main queue never hands back.
  std::abort();
}

}  // namespace vellumor
