#include "pipeline/echo_delay_estimator.h"

#include <algorithm>
#include <cmath>

namespace vellumor {

namespace {

// A reference quieter than this (RMS over the window) carries too little to find its echo by.
constexpr double kMinimumReferenceRms = 1e-3;
// The peak must stand this far above the mean magnitude of the searched lags: a whitened
// correlation of unrelated signals is flat, an echo's is a spike.
constexpr double kMinimumPeakToMean = 8.0;
// Keeps the whitening finite in bins with no energy.
constexpr float kWhiteningFloor = 1e-12f;

std::size_t powerOfTwoAtLeast(std::size_t n) {
  std::size_t size = 2;
  while (size < n) size *= 2;
  return size;
}

double rms(std::span<const float> samples) {
  double sum = 0.0;
  for (const float sample : samples) sum += double(sample) * sample;
  return std::sqrt(sum / double(std::max<std::size_t>(samples.size(), 1)));
}

void appendNewest(std::vector<float>& history, std::span<const float> samples) {
  const std::size_t kept = history.size() - std::min(samples.size(), history.size());
  std::copy(history.end() - std::ptrdiff_t(kept), history.end(), history.begin());
  const auto fresh = samples.last(history.size() - kept);
  std::copy(fresh.begin(), fresh.end(), history.begin() + std::ptrdiff_t(kept));
}

void loadSpectrum(std::span<const float> samples, std::vector<std::complex<float>>& spectrum,
                  const Fft& fft) {
  std::fill(spectrum.begin(), spectrum.end(), std::complex<float>{});
  std::copy(samples.begin(), samples.end(), spectrum.begin());
  fft.forward(spectrum);
}

}  // namespace

EchoDelayEstimator::EchoDelayEstimator(std::size_t windowSamples, std::size_t maxLag,
                                       std::size_t maxLead)
    : window_(windowSamples),
      maxLag_(maxLag),
      maxLead_(maxLead),
      fft_(powerOfTwoAtLeast(windowSamples + maxLag + maxLead)),
      micHistory_(windowSamples, 0.0f),
      referenceHistory_(windowSamples + maxLag, 0.0f),
      micSpectrum_(fft_.size()),
      referenceSpectrum_(fft_.size()) {}

void EchoDelayEstimator::push(std::span<const float> mic, std::span<const float> reference) {
  appendNewest(micHistory_, mic);
  appendNewest(referenceHistory_, reference);
}

std::optional<std::int64_t> EchoDelayEstimator::estimate() {
  if (rms(referenceHistory_) < kMinimumReferenceRms) return std::nullopt;
  loadSpectrum(micHistory_, micSpectrum_, fft_);
  loadSpectrum(referenceHistory_, referenceSpectrum_, fft_);
  // Microphone sample i pairs with reference sample i + maxLag_ - lag: the correlation at
  // k = maxLag_ - lag is the inverse transform of conj(M) R, whitened bin by bin.
  for (std::size_t bin = 0; bin < micSpectrum_.size(); ++bin) {
    const std::complex<float> cross = std::conj(micSpectrum_[bin]) * referenceSpectrum_[bin];
    micSpectrum_[bin] = cross / (std::abs(cross) + kWhiteningFloor);
  }
  fft_.inverse(micSpectrum_);
  std::size_t best = 0;
  double sum = 0.0;
  const std::size_t last = maxLag_ + maxLead_;
  for (std::size_t k = 0; k <= last; ++k) {
    const double value = micSpectrum_[k].real();
    sum += std::abs(value);
    if (value > micSpectrum_[best].real()) best = k;
  }
  const double mean = sum / double(last + 1);
  if (micSpectrum_[best].real() < kMinimumPeakToMean * mean) return std::nullopt;
  return std::int64_t(maxLag_) - std::int64_t(best);
}

}  // namespace vellumor
