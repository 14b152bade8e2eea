#include "probes/system_audio_probe.h"

#include <utility>
#include <vector>

#include "capture/system/core_audio_tap_capture.h"

namespace vellumor {

namespace {

// Starting the tap is what asks the platform for permission; the samples themselves are not needed.
std::optional<platform::Error> startAndStopProcessTap(const platform::Platform& platform) {
  CoreAudioTapCapture capture(platform, [](std::span<const float> /*samples*/, double) {});
  if (auto error = capture.start()) return error->asError();  // a failed start has cleaned up
  capture.stop();
  return std::nullopt;
}

void reportProbeOutcome(const platform::Platform& platform,
                        const SystemAudioProbeOutcome& outcome) {
  if (outcome.error) {
    platform.process.writeStderrLine("PERMISSION_RESULT denied " + outcome.backend + " " +
                                     outcome.error->description);
    platform.process.exit(1);
  }
  platform.process.writeStderrLine("PERMISSION_RESULT granted " + outcome.backend);
  platform.process.exit(0);
}

}  // namespace

void probeSystemAudioPermission(const platform::Platform& platform,
                                SystemAudioProbeCompletion completion) {
  // The same choice as recording, with no fallback: the answer must concern the backend in use.
  if (platform.system.isOperatingSystemAtLeast(platform::kProcessTapMinimumVersion)) {
    completion(SystemAudioProbeOutcome{kCoreAudioTapBackendName, startAndStopProcessTap(platform)});
    return;
  }
  probeScreenCaptureAudio(platform, [completion = std::move(completion)](auto error) {
    completion(SystemAudioProbeOutcome{kScreenCaptureKitBackendName, std::move(error)});
  });
}

void runSystemAudioPermissionProbe(const platform::Platform& platform) {
  probeSystemAudioPermission(platform, [platform](const SystemAudioProbeOutcome& outcome) {
    reportProbeOutcome(platform, outcome);
  });
}

}  // namespace vellumor
