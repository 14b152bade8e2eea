#include "pipeline/third_rate_decimator.h"

#include <algorithm>
#include <cstdint>

// Wider vectors where the processor has them. The clones run the same operations in the same order
// per output sample (the loop is vectorised across output samples, never across taps), so their
// results are bit-identical.
#if defined(__x86_64__) && defined(__ELF__)
#define VELLUMOR_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELLUMOR_VECTOR_CLONES
#endif

namespace vellumor {

namespace {

// output[m] = sum over j of taps[3j] * p0[m + j] + taps[3j + 1] * p1[m + j] + taps[3j + 2] *
// p2[m + j]: the tap sum over window samples 3m .. 3m + 152, one tap triple at a time. The inner
// loop runs over contiguous output samples with no branch, which is what vectorises.
VELLUMOR_VECTOR_CLONES void sumTaps(const float* p0, const float* p1, const float* p2,
                                    std::size_t tapsPerPhase, std::size_t outputs, float* output) {
  const float* taps = kDecimatorTaps.data();
  std::fill_n(output, outputs, 0.0f);
  for (std::size_t j = 0; j < tapsPerPhase; ++j) {
    const float c0 = taps[3 * j], c1 = taps[3 * j + 1], c2 = taps[3 * j + 2];
    const float* x0 = p0 + j;
    const float* x1 = p1 + j;
    const float* x2 = p2 + j;
    for (std::size_t m = 0; m < outputs; ++m) {
      output[m] += (c0 * x0[m] + c1 * x1[m]) + c2 * x2[m];
    }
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
  const std::size_t taken = std::min(input.size(), kWindowLimit - windowSamples_);
  for (std::size_t i = 0; i < taken; ++i) {
    const std::size_t at = windowSamples_ + i;
    phases_[at % 3][at / 3] = input[i];
  }
  windowSamples_ += taken;
  return taken;
}

// Produces `outputs` samples from the window, then drops the 3 * outputs oldest samples from it.
void ThirdRateDecimator::filterBlock(std::size_t outputs, float* output) {
  if (outputs == 0) return;
  sumTaps(phases_[0].data(), phases_[1].data(), phases_[2].data(), kTapsPerPhase, outputs, output);
  const std::size_t kept = (windowSamples_ - 3 * outputs + 2) / 3;  // per phase, rounded up
  for (auto& phase : phases_) {
    const auto from = phase.begin() + static_cast<std::ptrdiff_t>(outputs);
    std::copy(from, from + static_cast<std::ptrdiff_t>(kept), phase.begin());
  }
  windowSamples_ -= 3 * outputs;
}

}  // namespace vellumor
