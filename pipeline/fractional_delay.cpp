/*
 * Builds a windowed sinc for the wanted fraction and weighs the newest inputs with it, in a
 * history that outlives the call, so a new fraction changes only the weights.
 */
#include "pipeline/fractional_delay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumor {

void FractionalDelay::setFraction(double fraction) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kHalfWidth = double(kTaps) / 2.0;
  double sum = 0.0;
  for (std::size_t tap = 0; tap < kTaps; ++tap) {
    // At a fraction of 0.25, tap 15 lies at -0.25 and tap 16 at 0.75, so tap 15 weighs most.
    const double x = double(tap) - double(kWholeDelay) - fraction;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    // Blackman, centred on the delay.
    const double window =
        0.42 + 0.5 * std::cos(kPi * x / kHalfWidth) + 0.08 * std::cos(2.0 * kPi * x / kHalfWidth);
    kernel_[tap] = float(sinc * window);
    sum += sinc * window;
  }
  // Unity gain at low frequencies whatever the fraction.
  for (float& weight : kernel_) weight = float(weight / sum);
}

void FractionalDelay::process(std::span<const float> input, std::span<float> output) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Copied from the back because the ranges overlap.
    std::copy_backward(history_.begin(), history_.end() - 1, history_.end());
    history_[0] = input[i];
    float sum = 0.0f;
    for (std::size_t tap = 0; tap < kTaps; ++tap) sum += kernel_[tap] * history_[tap];
    output[i] = sum;
  }
}

}  // namespace vellumor
