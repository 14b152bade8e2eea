#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/fft.h"

namespace vellumor {

// Finds how much later the reference's echo reaches the microphone, by generalised
// cross-correlation with phase transform (GCC-PHAT) over the newest `windowSamples` of both: the
// whitened cross-spectrum peaks at the echo's delay whatever the talker's spectrum. Lags from
// `maxLead` samples early (the echo before the reference) to `maxLag` late are searched. Allocates
// only when made.
class EchoDelayEstimator {
 public:
  EchoDelayEstimator(std::size_t windowSamples, std::size_t maxLag, std::size_t maxLead);

  // Appends the newest samples of both sides (of equal length).
  void push(std::span<const float> mic, std::span<const float> reference);

  // The echo's delay in samples (negative: the echo leads), or nothing when the window holds too
  // little of the reference, or its correlation has no clear peak.
  std::optional<std::int64_t> estimate();

  // The same in two halves of about equal cost, for a caller that spreads the work over two
  // ticks: the first transforms the window as it stands, the second finds the delay in it.
  // Samples pushed in between count from the next estimate on.
  void beginEstimate();
  std::optional<std::int64_t> finishEstimate();

 private:
  std::size_t maxLag_;
  std::size_t maxLead_;
  Fft fft_;
  std::vector<float> micHistory_;        // the newest windowSamples
  std::vector<float> referenceHistory_;  // the newest windowSamples + maxLag_
  bool referenceLoud_ = false;           // in the window that beginEstimate took
  // Both windows in one transform, the microphone as the real part and the reference as the
  // imaginary part; then their whitened cross-spectrum, then the correlation.
  std::vector<std::complex<float>> spectrum_;
};

}  // namespace vellumor
