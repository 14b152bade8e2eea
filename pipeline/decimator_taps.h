#pragma once

#include <array>
#include <cstddef>

namespace vellumor {

// The stream's 48000 -> 16000 Hz anti-alias filter: linear phase (symmetric), unity gain at 0 Hz.
// Passband 0-7000 Hz flat within 0.035 dB; everything from 8500 Hz up at least 111 dB down, so no
// alias lands below 7500 Hz. The group delay is 76 input samples (1.58 ms).
inline constexpr std::size_t kDecimatorTapCount = 153;
extern const std::array<float, kDecimatorTapCount> kDecimatorTaps;

}  // namespace vellumor
