#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vellumor::test {

inline double decibels(double ratio) { return 10.0 * std::log10(ratio); }

// The mean square of `samples` (at `rate`) over [from, to) seconds, read `shift` samples later.
inline double meanSquare(const std::vector<float>& samples, double rate, double from, double to,
                         std::size_t shift = 0) {
  const std::size_t begin = std::size_t(from * rate) + shift;
  const std::size_t end = std::min(samples.size(), std::size_t(to * rate) + shift);
  double sum = 0.0;
  for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
  return end > begin ? sum / double(end - begin) : 0.0;
}

// Of the 20 ms frames in [from, to) in which a talker speaks in `alone` (within 30 dB of his
// loudest frame), how many `heard` (read `shift` samples later) carries within 6 dB of that.
struct FramesKept {
  int spoken = 0;
  int kept = 0;
};
inline FramesKept framesKept(const std::vector<float>& heard, const std::vector<float>& alone,
                             double rate, double from, double to, std::size_t shift = 0) {
  constexpr double kFrame = 0.02;
  double loudest = 0.0;
  for (double t = from; t < to; t += kFrame) {
    loudest = std::max(loudest, meanSquare(alone, rate, t, t + kFrame));
  }
  FramesKept frames;
  for (double t = from; t < to; t += kFrame) {
    const double spoken = meanSquare(alone, rate, t, t + kFrame);
    if (spoken < loudest * 1e-3) continue;
    ++frames.spoken;
    if (decibels(meanSquare(heard, rate, t, t + kFrame, shift) / spoken) >= -6.0) ++frames.kept;
  }
  return frames;
}

}  // namespace vellumor::test
