#include "probes/system_audio_diagnostic_meter.h"

#include <cmath>
#include <string>
#include <utility>

#include "packaging/identifiers.h"

namespace vellumor {

namespace {

// Moves only to a strictly larger value, so a not-a-number first sample keeps the local peak
// not-a-number and later not-a-number samples are skipped.
float localPeak(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0f;
  float peak = std::fabs(samples.front());
  for (const float sample : samples) {
    const float magnitude = std::fabs(sample);
    if (magnitude > peak) peak = magnitude;
  }
  return peak;
}

}  // namespace

std::shared_ptr<SystemAudioDiagnosticMeter> SystemAudioDiagnosticMeter::make(
    platform::Dispatch& dispatch) {
  return std::shared_ptr<SystemAudioDiagnosticMeter>(new SystemAudioDiagnosticMeter(dispatch));
}

SystemAudioDiagnosticMeter::SystemAudioDiagnosticMeter(platform::Dispatch& dispatch)
    : queue_(
          dispatch.makeSerialQueue(std::string(kIdentifierPrefix) + ".system-audio-diagnostic")) {}

void SystemAudioDiagnosticMeter::record(std::vector<float> samples) {
  queue_->async([weakMeter = weak_from_this(), samples = std::move(samples)] {
    if (const auto meter = weakMeter.lock()) meter->measure(samples);
  });
}

SystemAudioDiagnosticReading SystemAudioDiagnosticMeter::snapshot() {
  SystemAudioDiagnosticReading reading;
  queue_->sync([this, &reading] { reading = reading_; });
  return reading;
}

void SystemAudioDiagnosticMeter::measure(const std::vector<float>& samples) {
  ++reading_.callbackCount;
  // Written as "not below" so that a not-a-number local peak leaves the peak unchanged.
  const float local = localPeak(samples);
  if (reading_.peak <= local) reading_.peak = local;
}

}  // namespace vellumor
