#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "pipeline/decimator_taps.h"

namespace vellumor {

// One channel of 16000 Hz float samples raised to 48000 Hz: three outputs per input, filtered by
// the stream's own anti-alias filter (kDecimatorTaps, group delay 76 output samples), so a signal
// taken down by ThirdRateDecimator and back up keeps its band below 7000 Hz. Carries its history
// from one call to the next; allocates nothing.
class TripleRateInterpolator {
 public:
  // `output` holds three samples for each of `input`.
  void process(std::span<const float> input, std::span<float> output);

 private:
  static constexpr std::size_t kTapsPerPhase = kDecimatorTapCount / 3;
  std::array<float, kTapsPerPhase> history_{};  // the newest inputs, newest first
};

}  // namespace vellumor
