#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "pipeline/decimator_taps.h"

namespace vellumor {

// One channel of 48000 Hz float samples, low-pass filtered (kDecimatorTaps) and reduced to every
// third sample: 16000 Hz. Every output sample is a full filter sum from the first one on (the
// history starts silent), so 960 input samples always give 320 outputs. The filter history and up
// to two samples that do not yet complete an output are carried from one call to the next, so a
// signal fed in pieces of any size comes out sample for sample as if fed at once.
// Output sample m (counting from the first) is centred on input sample 3m + 2 - 76: the filter's
// group delay of 76 input samples, less the two the output grid runs ahead.
// Allocates nothing after construction. Not thread-safe: one caller at a time.
class ThirdRateDecimator {
 public:
  // The outputs the next `process` call gives for `inputSamples` more input.
  std::size_t outputSamples(std::size_t inputSamples) const;

  // Filters `input` and writes outputSamples(input.size()) samples to the start of `output`.
  // Returns that count; `output` must have room for it.
  std::size_t process(std::span<const float> input, std::span<float> output);

 private:
  // Each phase holds every third window sample; a tap sum spans kDecimatorTapCount / 3 of them.
  static constexpr std::size_t kHistoryPerPhase = kDecimatorTapCount / 3 - 1;
  static constexpr std::size_t kBlockOutputs = 320;  // one 20 ms chunk per pass
  // A phase holds its history, one block and the one sample that may wait for the next block.
  static constexpr std::size_t kPhaseCapacity = kHistoryPerPhase + kBlockOutputs + 1;

  std::size_t fill(std::span<const float> input);
  void filterBlock(std::size_t outputs, float* output);

  // phases_[p][i] holds window sample 3i + p. The window is the newest 3 * kHistoryPerPhase
  // samples already used, then the samples not used yet (windowSamples_ in all).
  std::array<std::array<float, kPhaseCapacity>, 3> phases_{};
  std::size_t windowSamples_ = 3 * kHistoryPerPhase;
};

}  // namespace vellumor
