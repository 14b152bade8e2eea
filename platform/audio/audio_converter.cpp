/*
 * Refuses unusable formats, builds a rate stage only when the two rates differ, and passes formats
 * and stage to a PullConverter, which does the actual conversion.
 */
#include "platform/audio/audio_converter.h"

#include <cmath>

#include "platform/audio/pull_converter.h"

namespace vellumor::platform {

namespace {

bool isUsable(const AudioFormat& format) {
  return format.channelCount() > 0 && std::isfinite(format.sampleRate()) &&
         format.sampleRate() > 0.0;
}

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat& from,
                                                       const AudioFormat& to) {
  if (!isUsable(from) || !isUsable(to)) return nullptr;
  std::unique_ptr<RateConverter> rateConverter;
  if (from.sampleRate() != to.sampleRate()) {
    // The stage gets the output's channel count because PullConverter maps channels before it
    // resamples.
    rateConverter = RateConverter::create(to.channelCount(), from.sampleRate(), to.sampleRate());
    if (!rateConverter) return nullptr;
  }
  return std::make_unique<PullConverter>(from, to, std::move(rateConverter));
}

}  // namespace vellumor::platform
