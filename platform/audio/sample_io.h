#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/pcm_buffer.h"

namespace vellumor::platform {

// Full scale ±1.0 to the 16-bit full scale, rounded to nearest (halves away from zero) and
// clipped; NaN becomes silence.
std::int16_t floatToInt16(float sample);
float int16ToFloat(std::int16_t sample);

// Appends the first `frames` frames of `input` to `interleaved` as float frames of `channelCount`
// channels. Mapping: a single output channel takes input channel 0; a mono input feeds every output
// channel; otherwise channels map one to one, surplus input channels are dropped and output
// channels without an input are silent.
void appendMappedFrames(const PcmBuffer& input, std::uint32_t frames, std::uint32_t channelCount,
                        std::vector<float>& interleaved);

// Stores `frames` interleaved float frames (the output's channel count) at the start of `output`,
// in its sample type and layout, and sets its frame length to `frames`.
void storeFrames(const float* interleaved, std::uint32_t frames, PcmBuffer& output);

}  // namespace vellumor::platform
