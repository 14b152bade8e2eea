/*
 * Measures how strongly one frequency is present in a block of samples, which lets tests tell a
 * tone from silence or from another tone.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace vellumor::test {

// Amplitude of the `frequency` component of `samples` (Goertzel), about 1.0 for a full-scale sine.
inline double toneAmplitude(const std::vector<float>& samples, double frequency, double rate) {
  if (samples.empty()) return 0.0;
  const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
  double previous = 0.0, beforePrevious = 0.0;
  for (const float sample : samples) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power = previous * previous + beforePrevious * beforePrevious -
                       coefficient * previous * beforePrevious;
  // Rounding can leave the power slightly negative, hence the clamp before the root. A sine of
  // amplitude A over N samples gives a root near A * N / 2, so 2 / N restores A.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

}  // namespace vellumor::test
