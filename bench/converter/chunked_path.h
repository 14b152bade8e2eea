#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audio/audio_format.h"

namespace vellumor::bench {

// Channel 0 of a 48000 Hz stereo signal after our converter, fed 960-frame chunks the way the
// stream encoder feeds it (each chunk handed over once), into `to` (16000 Hz).
std::vector<double> convertInChunks(const std::function<float(std::uint64_t frame)>& signal,
                                    std::uint32_t chunks, const platform::AudioFormat& to);

// Least-squares fit of a sine at `hz` to `samples` (rate `rate`), from index `from` on.
struct SineFit {
  double amplitude;
  double residualRms;  // everything but the fitted sine: distortion and noise
};
SineFit fitSine(const std::vector<double>& samples, double hz, double rate, std::size_t from);

double rms(const std::vector<double>& samples, std::size_t from);

}  // namespace vellumor::bench
