#include "pipeline/chunk_levels.h"

#include <algorithm>
#include <cmath>

namespace vellumor {

float rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) {
    return 0.0f;
  }
  // One running sum, in index order: the gate's decision at its threshold and the reported levels
  // follow this exact arithmetic, which a sum in lanes would round differently.
  float sumOfSquares = 0.0f;
  for (const float sample : samples) sumOfSquares += sample * sample;
  return std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
}

float peakLevel(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float sample : samples) {
    peak = std::max(peak, std::fabs(sample));
  }
  return peak;
}

}  // namespace vellumor
