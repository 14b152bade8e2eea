#include "pipeline/triple_rate_interpolator.h"

#include <algorithm>

namespace vellumor {

void TripleRateInterpolator::process(std::span<const float> input, std::span<float> output) {
  for (std::size_t m = 0; m < input.size(); ++m) {
    std::copy_backward(history_.begin(), history_.end() - 1, history_.end());
    history_[0] = input[m];
    // Zeros stuffed between the inputs: output 3m + p sums the taps of phase p. The factor 3 gives
    // back the energy the zeros took.
    for (std::size_t phase = 0; phase < 3; ++phase) {
      float sum = 0.0f;
      for (std::size_t j = 0; j < kTapsPerPhase; ++j) {
        sum += kDecimatorTaps[3 * j + phase] * history_[j];
      }
      output[3 * m + phase] = 3.0f * sum;
    }
  }
}

}  // namespace vellumor
