#include "pipeline/third_rate_decimator.h"

#include <algorithm>
#include <cstdint>

#include "pipeline/vector_clones.h"

// Wider vectors where the processor has them. The loop is vectorised across output samples, never
// across taps, so every output sees the same operations in the same order; but the AVX2 clone may
// fuse multiplies and adds, so its results can differ from the other's in the last bit.

namespace vellumor {

namespace {

constexpr std::size_t kLast = kDecimatorTapCount / 3 - 1;  // a phase's last index in a tap sum
constexpr std::size_t kMiddle = kLast / 2;

constexpr bool symmetric(const std::array<float, kDecimatorTapCount>& taps) {
  for (std::size_t k = 0; k < taps.size(); ++k) {
    if (taps[k] != taps[taps.size() - 1 - k]) return false;
  }
  return true;
}
static_assert(symmetric(kDecimatorTaps), "the pairing below needs a linear-phase filter");
static_assert(kDecimatorTapCount % 6 == 3, "three phases with a centre tap in the middle one");

// output[m] = sum over k of taps[k] * window[3m + k], where window[3i], window[3i + 1] and
// window[3i + 2] are p0[i], p1[i] and p2[i]. The taps are symmetric, so the two window samples that
// share a tap are added before the one multiplication: tap 3j of phase 0 pairs with phase 2 at
// kLast - j, and phase 1 pairs with itself. The inner loops run over contiguous output samples with
// no branch, which is what vectorises.
VELLUMOR_VECTOR_CLONES void sumTaps(const float* p0, const float* p1, const float* p2,
                                    std::size_t outputs, float* output) {
  const float* taps = kDecimatorTaps.data();
  std::fill_n(output, outputs, 0.0f);
  for (std::size_t j = 0; j < kMiddle; ++j) {
    const float c0 = taps[3 * j], c1 = taps[3 * j + 1], c2 = taps[3 * j + 2];
    const float *a0 = p0 + j, *b0 = p2 + (kLast - j);
    const float *a1 = p1 + j, *b1 = p1 + (kLast - j);
    const float *a2 = p2 + j, *b2 = p0 + (kLast - j);
    for (std::size_t m = 0; m < outputs; ++m) {
      output[m] += (c0 * (a0[m] + b0[m]) + c1 * (a1[m] + b1[m])) + c2 * (a2[m] + b2[m]);
    }
  }
  // The middle: phase 0 pairs with phase 2 at the same index, and phase 1 holds the centre tap.
  const float c0 = taps[3 * kMiddle], c1 = taps[3 * kMiddle + 1];
  const float *a0 = p0 + kMiddle, *b0 = p2 + kMiddle, *centre = p1 + kMiddle;
  for (std::size_t m = 0; m < outputs; ++m) {
    output[m] += c0 * (a0[m] + b0[m]) + c1 * centre[m];
  }
}

}  // namespace

std::size_t ThirdRateDecimator::outputSamples(std::size_t inputSamples) const {
  return (windowSamples_ - 3 * kHistoryPerPhase + inputSamples) / 3;
}

std::size_t ThirdRateDecimator::process(std::span<const float> input, std::span<float> output) {
  std::size_t produced = 0;
  while (!input.empty()) {
    input = input.subspan(fill(input));
    const std::size_t outputs = (windowSamples_ - 3 * kHistoryPerPhase) / 3;
    filterBlock(outputs, output.subspan(produced, outputs).data());
    produced += outputs;
  }
  return produced;
}

// Appends as much of `input` to the window as one block takes; returns how much.
std::size_t ThirdRateDecimator::fill(std::span<const float> input) {
  constexpr std::size_t kWindowLimit = 3 * (kHistoryPerPhase + kBlockOutputs) + 2;
  const std::span<const float> taken =
      input.first(std::min(input.size(), kWindowLimit - windowSamples_));
  const auto place = [this](float sample) {
    phases_[windowSamples_ % 3][windowSamples_ / 3] = sample;
    ++windowSamples_;
  };
  // Sample by sample up to a whole triple, then a triple at a time, then what is left.
  const std::size_t lead = std::min(taken.size(), (3 - windowSamples_ % 3) % 3);
  for (const float sample : taken.first(lead)) place(sample);
  const std::size_t triples = (taken.size() - lead) / 3;
  const std::size_t at = windowSamples_ / 3;
  const float* in = taken.data() + lead;
  for (std::size_t t = 0; t < triples; ++t) {
    phases_[0][at + t] = in[3 * t];
    phases_[1][at + t] = in[3 * t + 1];
    phases_[2][at + t] = in[3 * t + 2];
  }
  windowSamples_ += 3 * triples;
  for (const float sample : taken.subspan(lead + 3 * triples)) place(sample);
  return taken.size();
}

// Produces `outputs` samples from the window, then drops the 3 * outputs oldest samples from it.
void ThirdRateDecimator::filterBlock(std::size_t outputs, float* output) {
  if (outputs == 0) return;
  sumTaps(phases_[0].data(), phases_[1].data(), phases_[2].data(), outputs, output);
  const std::size_t kept = (windowSamples_ - 3 * outputs + 2) / 3;  // per phase, rounded up
  for (auto& phase : phases_) {
    const auto from = phase.begin() + static_cast<std::ptrdiff_t>(outputs);
    std::copy(from, from + static_cast<std::ptrdiff_t>(kept), phase.begin());
  }
  windowSamples_ -= 3 * outputs;
}

}  // namespace vellumor
