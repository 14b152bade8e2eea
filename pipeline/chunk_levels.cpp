#include "pipeline/chunk_levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vellumor {

float rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) {
    return 0.0f;
  }
  // Eight running sums instead of one: independent adds, which the compiler puts in vector lanes.
  constexpr std::size_t kLanes = 8;
  std::array<float, kLanes> sums{};
  const std::size_t whole = samples.size() - samples.size() % kLanes;
  for (std::size_t i = 0; i < whole; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      sums[lane] += samples[i + lane] * samples[i + lane];
    }
  }
  for (std::size_t i = whole; i < samples.size(); ++i) sums[i - whole] += samples[i] * samples[i];
  const float sumOfSquares =
      ((sums[0] + sums[4]) + (sums[2] + sums[6])) + ((sums[1] + sums[5]) + (sums[3] + sums[7]));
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
