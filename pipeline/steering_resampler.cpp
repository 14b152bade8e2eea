#include "pipeline/steering_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pipeline/vector_clones.h"

namespace vellumor {

namespace {

constexpr int kPhaseBits = 8;  // log2(kSteeringPhaseCount)
static_assert(std::size_t{1} << kPhaseBits == kSteeringPhaseCount);
constexpr int kBetweenBits = 32 - kPhaseBits;

// The AVX2 clone may fuse multiplies and adds, so its results can differ from the other's in the
// last bit.
using HalfLanes = float __attribute__((vector_size(16)));
static_assert(kSteeringTapCount % kLaneCount == 0);

// The kernel at the read position `position` applied to the window, as eight partial sums: the
// rows either side of the position, interpolated linearly between them.
[[gnu::always_inline]] inline void kernelLanes(Lanes& sum, const float* window,
                                               std::uint64_t position) {
  const auto fraction = std::uint32_t(position);
  const std::size_t phase = fraction >> kBetweenBits;
  const float between = float(fraction & ((1u << kBetweenBits) - 1)) / float(1u << kBetweenBits);
  const float* x = window + std::size_t(position >> 32);
  const float* lower = kSteeringTaps[phase].data();
  const float* upper = kSteeringTaps[phase + 1].data();
  Lanes atLower{};
  Lanes atUpper{};
  for (std::size_t k = 0; k < kSteeringTapCount; k += kLaneCount) {
    Lanes samples;
    Lanes low;
    Lanes high;
    loadLanes(samples, x + k);
    loadLanes(low, lower + k);
    loadLanes(high, upper + k);
    atLower += samples * low;
    atUpper += samples * high;
  }
  sum = atLower + (atUpper - atLower) * between;
}

// One output from its eight partial sums: halves, then pairs, then the last two.
[[gnu::always_inline]] inline float total(const Lanes& sum) {
  HalfLanes low;
  HalfLanes high;
  std::memcpy(&low, &sum, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&sum) + sizeof low, sizeof high);
  const HalfLanes halves = low + high;
  const HalfLanes pairs = halves + HalfLanes{halves[2], halves[3], halves[0], halves[1]};
  return pairs[0] + pairs[1];
}

// Eight outputs from their partial sums, each added up in the same order as total() does (so
// either way gives the same bits), but eight at a time: a few shuffles and three vector adds
// instead of eight reductions and eight single stores.
[[gnu::always_inline]] inline void totals(const Lanes (&sums)[kLaneCount], float* output) {
  // Halves: each output's lanes 0-3 plus its lanes 4-7, two outputs to a vector.
  Lanes halves[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const Lanes& a = sums[2 * i];
    const Lanes& b = sums[2 * i + 1];
    halves[i] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
                __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
  }
  // Pairs: half 0 plus half 2 and half 1 plus half 3, for outputs (0, 2, 1, 3), then (4, 6, 5, 7).
  Lanes pairs[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const Lanes& a = halves[2 * i];
    const Lanes& b = halves[2 * i + 1];
    pairs[i] = __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13) +
               __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
  }
  // The last two, for outputs (0, 2, 1, 3, 4, 6, 5, 7), put back in order.
  const Lanes crossed = __builtin_shufflevector(pairs[0], pairs[1], 0, 2, 4, 6, 8, 10, 12, 14) +
                        __builtin_shufflevector(pairs[0], pairs[1], 1, 3, 5, 7, 9, 11, 13, 15);
  storeLanes(output, __builtin_shufflevector(crossed, crossed, 0, 2, 1, 3, 4, 6, 5, 7));
}

}  // namespace

void SteeringResampler::setRatio(double ratio) {
  step_ = std::uint64_t(std::llround(std::clamp(ratio, 0.5, 2.0) * 0x1p32));
}

double SteeringResampler::ratio() const { return double(step_) * 0x1p-32; }

std::size_t SteeringResampler::inputNeeded(std::size_t outputs) const {
  if (outputs == 0) return 0;
  const std::uint64_t last = position_ + std::uint64_t(outputs - 1) * step_;
  const std::size_t needed = std::size_t(last >> kFractionBits) + kSteeringTapCount;
  return needed > count_ ? needed - count_ : 0;
}

std::span<float> SteeringResampler::inputSpace(std::size_t count) {
  return std::span(window_).subspan(count_, std::min(count, inputRoom()));
}

void SteeringResampler::appendInput(std::size_t count) { count_ += std::min(count, inputRoom()); }

std::size_t SteeringResampler::pendingInput() const {
  const std::size_t reached = readIndex() + kSteeringTapCount;
  return count_ > reached ? count_ - reached : 0;
}

void SteeringResampler::discardPending(std::size_t count) {
  const std::size_t dropped = std::min(count, pendingInput());
  if (dropped == 0) return;
  const std::size_t from = readIndex() + kSteeringTapCount;
  std::memmove(&window_[from], &window_[from + dropped], (count_ - from - dropped) * sizeof(float));
  count_ -= dropped;
}

VELLUMOR_VECTOR_CLONES std::size_t SteeringResampler::process(std::span<float> output) {
  // Locals: the output could alias the members as far as the compiler knows.
  const float* const window = window_.data();
  const std::uint64_t step = step_;
  std::uint64_t position = position_;
  const auto fits = [count = count_](std::uint64_t at) {
    return std::size_t(at >> kFractionBits) + kSteeringTapCount <= count;
  };
  std::size_t produced = 0;
  // Eight at a time while the eighth output's kernel lies within the window (the earlier ones
  // then do too), one at a time for the rest.
  for (; produced + kLaneCount <= output.size() && fits(position + (kLaneCount - 1) * step);
       produced += kLaneCount) {
    Lanes sums[kLaneCount];
    for (auto& sum : sums) {
      kernelLanes(sum, window, position);
      position += step;
    }
    totals(sums, &output[produced]);
  }
  for (; produced < output.size() && fits(position); ++produced) {
    Lanes sum;
    kernelLanes(sum, window, position);
    output[produced] = total(sum);
    position += step;
  }
  position_ = position;
  dropUsedInput();
  return produced;
}

// Moves the samples the next output still needs to the window's start.
void SteeringResampler::dropUsedInput() {
  const std::size_t used = std::min(readIndex(), count_);
  std::memmove(window_.data(), window_.data() + used, (count_ - used) * sizeof(float));
  count_ -= used;
  position_ -= std::uint64_t(used) << kFractionBits;
}

}  // namespace vellumor
