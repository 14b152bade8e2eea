/*
 * Binds the real recorder and probes to a platform as closures that do nothing until called. Each
 * holds its own Platform copy, but the process services behind it are shared and must outlive the
 * closures.
 */
#include "entry/entry.h"
#include "probes/microphone_probe.h"
#include "probes/system_audio_diagnostic.h"
#include "probes/system_audio_probe.h"
#include "recorder/recorder.h"

namespace vellumor {

ModeRoutines productionModeRoutines(const platform::Platform& platform) {
  return {
      .makeRecorder = [platform](const RecordingOptions& options)
          -> std::shared_ptr<RecordingControl> { return Recorder::make(platform, options); },
      .probeMicrophone = [platform] { runMicrophonePermissionProbe(platform); },
      .diagnoseSystemAudio = [platform] { runSystemAudioDiagnostic(platform); },
      .probeSystemAudio = [platform] { runSystemAudioPermissionProbe(platform); },
  };
}

}  // namespace vellumor
