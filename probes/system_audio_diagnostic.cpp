/*
 * Feeds process-tap samples to a meter for a fixed time, then turns the reading into one stderr
 * line and an exit status. The capture callback only copies samples and queues them. A delayed
 * main-queue item stops the capture first and then takes the snapshot, which waits for the
 * deliveries already queued.
 */
#include "probes/system_audio_diagnostic.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/system/core_audio_tap_capture.h"
#include "platform/number_format.h"

namespace vellumor {

namespace {

// Audible means strictly louder than this, as a 32-bit float.
constexpr float kAudiblePeak = 0.0001f;

void reportReading(const platform::Platform& platform,
                   const SystemAudioDiagnosticReading& reading) {
  platform.process.writeStderrLine(
      "SYSTEM_AUDIO_DIAGNOSTIC callbacks=" + std::to_string(reading.callbackCount) +
      " peak=" + platform::formatShortest(reading.peak));
  // The comparison is strict: a peak of exactly 0.0001f gives status 2, while 0.00010001f gives 0.
  const bool heardAudio = reading.callbackCount > 0 && reading.peak > kAudiblePeak;
  platform.process.exit(heardAudio ? 0 : 2);
}

}  // namespace

void runSystemAudioDiagnostic(const platform::Platform& platform) {
  if (!platform.system.isOperatingSystemAtLeast(platform::kProcessTapMinimumVersion)) {
    platform.process.writeStderrLine("SYSTEM_AUDIO_DIAGNOSTIC unsupported screen-capture-kit");
    platform.process.exit(0);
  }

  auto meter = SystemAudioDiagnosticMeter::make(platform.dispatch);
  auto capture = std::make_shared<CoreAudioTapCapture>(
      platform, [meter](std::span<const float> samples, double) {
        // The copy gives the queued measurement its own samples, as it runs after record() has
        // returned.
        meter->record(std::vector<float>(samples.begin(), samples.end()));
      });
  if (const auto error = capture->start()) {
    platform.process.writeStderrLine("SYSTEM_AUDIO_DIAGNOSTIC error " + error->message);
    platform.process.exit(1);
  }

  // The listening item keeps the capture and the meter alive until the process ends.
  platform.dispatch.mainQueue()->asyncAfter(kDiagnosticListeningTime, [platform, meter, capture] {
    capture->stop();
    reportReading(platform, meter->snapshot());
  });
}

}  // namespace vellumor
