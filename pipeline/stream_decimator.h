#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/third_rate_decimator.h"
#include "platform/audio/pcm_buffer.h"

namespace vellumor {

// The output step's conversion: a mixed chunk (48000 Hz, two planes of float samples) becomes the
// stream's frames (16000 Hz, interleaved signed 16-bit; left then right), each channel through its
// own ThirdRateDecimator, so a 960-frame chunk always gives 320 frames. Samples are rounded to
// nearest and clipped to 16 bits; NaN becomes silence.
// Room for the mixer's 960-frame chunks is made at construction; only a longer chunk allocates.
// Not thread-safe: one caller at a time.
class StreamDecimator {
 public:
  StreamDecimator();

  // The chunk's frames, valid until the next call. Empty when the chunk is not in the mixed-chunk
  // format (48000 Hz, two non-interleaved float planes): such a chunk is not used.
  std::span<const std::int16_t> process(const platform::PcmBuffer& chunk);

 private:
  std::array<ThirdRateDecimator, 2> channels_;
  std::array<std::vector<float>, 2> filtered_;
  std::vector<std::int16_t> frames_;
};

}  // namespace vellumor
