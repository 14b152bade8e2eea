#pragma once

#include "platform/platform.h"
#include "probes/system_audio_diagnostic_meter.h"

namespace vellumor {

// How long the diagnostic listens to the process tap.
inline constexpr platform::Duration kDiagnosticListeningTime = std::chrono::seconds(5);

// The system-audio diagnostic mode: listens to the process tap, then prints
// "SYSTEM_AUDIO_DIAGNOSTIC callbacks=<count> peak=<peak>" and ends the process with status 0 when
// audible audio arrived, 2 otherwise. Prints the unsupported line (status 0) on systems without
// process taps and the error line (status 1) when the tap cannot start. Call on the main queue;
// the listening time does not block it.
void runSystemAudioDiagnostic(const platform::Platform& platform);

}  // namespace vellumor
