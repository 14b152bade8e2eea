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

// The kernel at a read position `between` (0 .. 1) of the way from row `lower` to row `upper`,
// applied to the window samples from `x` on. Vector types stay inside: passing them would depend
// on the clone's calling convention.
[[gnu::always_inline]] inline float interpolate(const float* x, const float* lower,
                                                const float* upper, float between) {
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
  const Lanes sum = atLower + (atUpper - atLower) * between;
  // Halves, then pairs, then the last two: three vector steps instead of seven scalar adds.
  HalfLanes low;
  HalfLanes high;
  std::memcpy(&low, &sum, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&sum) + sizeof low, sizeof high);
  const HalfLanes halves = low + high;
  const HalfLanes pairs = halves + HalfLanes{halves[2], halves[3], halves[0], halves[1]};
  return pairs[0] + pairs[1];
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
  const std::size_t count = count_;
  const std::uint64_t step = step_;
  std::uint64_t position = position_;
  std::size_t produced = 0;
  for (; produced < output.size(); ++produced) {
    const auto start = std::size_t(position >> kFractionBits);
    if (start + kSteeringTapCount > count) break;
    const auto fraction = std::uint32_t(position);
    const std::size_t phase = fraction >> kBetweenBits;
    const float between = float(fraction & ((1u << kBetweenBits) - 1)) / float(1u << kBetweenBits);
    output[produced] = interpolate(window + start, kSteeringTaps[phase].data(),
                                   kSteeringTaps[phase + 1].data(), between);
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
