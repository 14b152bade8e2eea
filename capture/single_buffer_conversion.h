#pragma once

#include <cstdint>
#include <optional>

#include "platform/audio/audio_converter.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/error.h"

namespace vellumor {

// Output frames needed for `inputFrames` at `inputRate` once converted to `outputRate`: rounded up,
// plus 32 frames of headroom, so that one conversion always takes the whole input and the converter
// never builds a backlog. None when the rates are not positive or the count does not fit 32 bits.
std::optional<std::uint32_t> convertedFrameCapacity(std::uint32_t inputFrames, double inputRate,
                                                    double outputRate);

// One conversion of one captured block: the input supply hands `input` over exactly once (have
// data), then reports no data now. It never reports the end of the stream, so the converter keeps
// its resampling state for the next block and no sample is taken twice.
platform::ConverterOutputStatus convertSingleBuffer(platform::AudioConverter& converter,
                                                    const platform::PcmBuffer& input,
                                                    platform::PcmBuffer& output,
                                                    std::optional<platform::Error>& error);

}  // namespace vellumor
