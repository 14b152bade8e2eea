#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/audio/pcm_buffer.h"

namespace vellumor::platform {

// Full scale ±1.0 to the 16-bit full scale, rounded to nearest (halves away from zero) and
// clipped (±Inf to the full scale); NaN becomes silence.
// Decided on the sample's bits rather than by float comparisons, and never converts a value that
// does not fit: no undefined behaviour on NaN, Inf or overflow. Below full scale every step is
// exact in float (scaling by a power of two, truncating, taking the fraction off), so no rounding
// can tip a value just below a half over it; and with no double in it, a loop over samples
// vectorises. Checked against the rounding of the exact value for all 2^32 inputs.
inline std::int16_t floatToInt16(float sample) {
  const auto bits = std::bit_cast<std::uint32_t>(sample);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  const bool negative = (bits >> 31) != 0;
  const bool belowFullScale = magnitude < 0x3f800000u;  // |sample| < 1.0; false for NaN and Inf
  // Masked rather than chosen: a choice between floats here would keep the loop from vectorising.
  const float scaled = std::bit_cast<float>(bits & (0u - std::uint32_t{belowFullScale})) * 32768.0f;
  const auto whole = static_cast<std::int32_t>(scaled);  // towards zero
  const auto fraction = std::bit_cast<std::uint32_t>(scaled - static_cast<float>(whole));
  const std::int32_t half = (fraction & 0x7fffffffu) >= 0x3f000000u ? 1 : 0;  // |fraction| >= 0.5
  const std::int32_t rounded = whole + (negative ? -half : half);
  const std::int32_t outside = magnitude > 0x7f800000u ? 0 : (negative ? -32768 : 32767);
  return static_cast<std::int16_t>(belowFullScale ? std::min(rounded, 32767) : outside);
}
float int16ToFloat(std::int16_t sample);

// Appends the first `frames` frames of `input` to `interleaved` as float frames of `channelCount`
// channels. Mapping: a single output channel takes input channel 0; a mono input feeds every output
// channel; otherwise channels map one to one, surplus input channels are dropped and output
// channels without an input are silent.
void appendMappedFrames(const PcmBuffer& input, std::uint32_t frames, std::uint32_t channelCount,
                        std::vector<float>& interleaved);

// Stores `frames` interleaved float frames (the output's channel count) in `output` from frame
// `firstFrame` on, in its sample type and layout. The frame length is the caller's to set.
void storeFrames(const float* interleaved, std::uint32_t frames, PcmBuffer& output,
                 std::uint32_t firstFrame);

}  // namespace vellumor::platform
