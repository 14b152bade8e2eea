#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>

namespace vellumor::test {

// A pure tone obeys y[k+1] + y[k-1] = 2 cos(w) y[k]. A lost, repeated or misplaced sample breaks
// the relation where it happens, whatever the tone's phase or amplitude. Returns the first index
// from `from` on where the relation misses by more than `tolerance`.
inline std::optional<std::size_t> firstToneBreak(std::span<const float> samples, double toneHz,
                                                 double sampleRate, std::size_t from,
                                                 double tolerance) {
  const double twoCos = 2.0 * std::cos(2.0 * std::numbers::pi * toneHz / sampleRate);
  for (std::size_t k = from < 1 ? 1 : from; k + 1 < samples.size(); ++k) {
    const double miss = double(samples[k + 1]) + double(samples[k - 1]) - twoCos * samples[k];
    if (std::fabs(miss) > tolerance) return k;
  }
  return std::nullopt;
}

}  // namespace vellumor::test
