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
// A peak this close to either end of the searched lags is where a correlation that still rises
// was cut off, not an echo: seen on a real server while the reference's latency moved.
constexpr std::size_t kEdgeSamples = 2;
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

}  // namespace

EchoDelayEstimator::EchoDelayEstimator(std::size_t windowSamples, std::size_t maxLag,
                                       std::size_t maxLead)
    : maxLag_(maxLag),
      maxLead_(maxLead),
      fft_(powerOfTwoAtLeast(windowSamples + maxLag + maxLead)),
      micHistory_(windowSamples, 0.0f),
      referenceHistory_(windowSamples + maxLag, 0.0f),
      spectrum_(fft_.size()) {}

void EchoDelayEstimator::push(std::span<const float> mic, std::span<const float> reference) {
  appendNewest(micHistory_, mic);
  appendNewest(referenceHistory_, reference);
}

std::optional<std::int64_t> EchoDelayEstimator::estimate() {
  beginEstimate();
  return finishEstimate();
}

void EchoDelayEstimator::beginEstimate() {
  referenceLoud_ = rms(referenceHistory_) >= kMinimumReferenceRms;
  if (!referenceLoud_) return;
  std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>{});
  for (std::size_t i = 0; i < referenceHistory_.size(); ++i) {
    spectrum_[i] = {i < micHistory_.size() ? micHistory_[i] : 0.0f, referenceHistory_[i]};
  }
  fft_.forward(spectrum_);
}

std::optional<std::int64_t> EchoDelayEstimator::finishEstimate() {
  if (!referenceLoud_) return std::nullopt;
  referenceLoud_ = false;
  // Two real signals in one transform Z: M[k] = (Z[k] + conj Z[N-k]) / 2 and
  // R[k] = (Z[k] - conj Z[N-k]) / 2i. Microphone sample i pairs with reference sample
  // i + maxLag_ - lag: the correlation at k = maxLag_ - lag is the inverse transform of conj(M) R,
  // whitened bin by bin. Bins k and N-k are done together, as each needs the other's Z; the
  // correlation is real, so conj of bin k's value goes to bin N-k. Real arithmetic throughout, as
  // in the transform.
  const std::size_t n = spectrum_.size();
  const auto whitened = [](std::complex<float> z, std::complex<float> mirror) {
    const float mRe = 0.5f * (z.real() + mirror.real());
    const float mIm = 0.5f * (z.imag() - mirror.imag());
    const float rRe = 0.5f * (z.imag() + mirror.imag());
    const float rIm = -0.5f * (z.real() - mirror.real());
    const float re = mRe * rRe + mIm * rIm;
    const float im = mRe * rIm - mIm * rRe;
    const float scale = 1.0f / (std::sqrt(re * re + im * im) + kWhiteningFloor);
    return std::complex<float>{re * scale, im * scale};
  };
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const std::size_t mirror = (n - k) % n;
    const std::complex<float> z = spectrum_[k];
    const std::complex<float> zMirror = spectrum_[mirror];
    const std::complex<float> value = whitened(z, zMirror);
    spectrum_[k] = value;
    spectrum_[mirror] = std::conj(value);
  }
  fft_.inverse(spectrum_);
  std::size_t best = 0;
  double sum = 0.0;
  const std::size_t last = maxLag_ + maxLead_;
  for (std::size_t k = 0; k <= last; ++k) {
    const double value = spectrum_[k].real();
    sum += std::abs(value);
    if (value > spectrum_[best].real()) best = k;
  }
  const double mean = sum / double(last + 1);
  if (spectrum_[best].real() < kMinimumPeakToMean * mean || best < kEdgeSamples ||
      best > last - kEdgeSamples) {
    return std::nullopt;
  }
  return std::int64_t(maxLag_) - std::int64_t(best);
}

}  // namespace vellumor
