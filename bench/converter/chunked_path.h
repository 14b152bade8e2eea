#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audio/audio_format.h"

namespace vellumor::bench {

// A 48000 Hz test signal, by frame index.
using Signal = std::function<float(std::uint64_t frame)>;

// Channel 0 of a 48000 Hz stereo signal after the general converter (AudioConverter), fed
// 960-frame chunks the way the stream encoder once fed it (each chunk handed over once), into `to`
// (16000 Hz).
std::vector<double> convertInChunks(const Signal& signal, std::uint32_t chunks,
                                    const platform::AudioFormat& to);

// Channel 0 of the same signal through the stream's 3:1 decimator in 960-frame chunks: its float
// output (the filter alone), or the stream's 16-bit frames.
std::vector<double> decimateInChunks(const Signal& signal, std::uint32_t chunks);
std::vector<double> streamInChunks(const Signal& signal, std::uint32_t chunks);

// Least-squares fit of a sine at `hz` to `samples` (rate `rate`), from index `from` on.
struct SineFit {
  double amplitude;
  double residualRms;  // everything but the fitted sine: distortion and noise
};
SineFit fitSine(const std::vector<double>& samples, double hz, double rate, std::size_t from);

double rms(const std::vector<double>& samples, std::size_t from);

}  // namespace vellumor::bench
