/*
 * Wraps one Speex resampler state, which create makes and the destructor frees. process moves
 * interleaved float frames through it, and the state keeps the filter history and fractional
 * position between calls, so a stream must be fed in order. setFrameRatio alters the conversion
 * ratio on the same state instead of building a new one.
 */
#include "platform/audio/rate_converter.h"

#include <speex/speex_resampler.h>

#include <cmath>
#include <limits>

namespace vellumor::platform {

namespace {

// Speex takes rates as 32-bit integers, so 44100.5 is refused here rather than cut to 44100 by the
// cast, which would make the output drift.
bool isWholeRate(double rate) {
  return std::isfinite(rate) && rate >= 1.0 &&
         rate <= double(std::numeric_limits<std::uint32_t>::max()) && rate == std::floor(rate);
}

}  // namespace

std::unique_ptr<RateConverter> RateConverter::create(std::uint32_t channelCount, double inputRate,
                                                     double outputRate, int quality) {
  if (channelCount == 0 || !isWholeRate(inputRate) || !isWholeRate(outputRate)) return nullptr;
  int status = RESAMPLER_ERR_SUCCESS;
  SpeexResamplerState* state = speex_resampler_init(channelCount, spx_uint32_t(inputRate),
                                                    spx_uint32_t(outputRate), quality, &status);
  if (state == nullptr || status != RESAMPLER_ERR_SUCCESS) {
    // Frees a state that came back together with an error code, since no RateConverter will own
    // it.
    if (state != nullptr) speex_resampler_destroy(state);
    return nullptr;
  }
  return std::unique_ptr<RateConverter>(new RateConverter(state));
}

RateConverter::RateConverter(SpeexResamplerState_* state) : state_(state) {}

// The state is not null here, as create constructs the object only after checking it.
RateConverter::~RateConverter() { speex_resampler_destroy(state_); }

std::optional<RateConverter::Progress> RateConverter::process(const float* input,
                                                              std::uint32_t inputFrames,
                                                              float* output,
                                                              std::uint32_t outputCapacity) {
  // Both counts go in as limits and come back as the frames really used and written. Consumed may
  // be less than offered when the output fills up; the caller must offer the rest again, as
  // PullConverter does through its read position.
  spx_uint32_t consumed = inputFrames;
  spx_uint32_t produced = outputCapacity;
  const int status =
      speex_resampler_process_interleaved_float(state_, input, &consumed, output, &produced);
  if (status != RESAMPLER_ERR_SUCCESS) return std::nullopt;
  return Progress{consumed, produced};
}

bool RateConverter::setFrameRatio(std::uint32_t inputFrames, std::uint32_t outputFrames) {
  // The library rescales its fractional position by products of the old and new denominators in
  // 32 bits; keeping both below 65536 keeps those exact.
  constexpr std::uint32_t kLimit = 65536;
  // 65535 is the largest count accepted on either side. Zero is refused because neither side of a
  // ratio may be empty.
  if (inputFrames == 0 || outputFrames == 0 || inputFrames >= kLimit || outputFrames >= kLimit) {
    return false;
  }
  spx_uint32_t inputRate = 0;
  spx_uint32_t outputRate = 0;
  // The nominal rates are read back and passed on unchanged, so only the exact ratio moves: 480 in
  // to 481 out makes the output slightly longer.
  speex_resampler_get_rate(state_, &inputRate, &outputRate);
  return speex_resampler_set_rate_frac(state_, inputFrames, outputFrames, inputRate, outputRate) ==
         RESAMPLER_ERR_SUCCESS;
}

// Counted in input frames, which is why PullConverter can use it directly as the number of silent
// frames to queue at the end.
std::uint32_t RateConverter::inputLatency() const {
  return std::uint32_t(speex_resampler_get_input_latency(state_));
}

}  // namespace vellumor::platform
