#include "pipeline/drift_controller.h"

#include <algorithm>

#include "pipeline/ring_sample_format.h"

namespace vellumor {

namespace {

constexpr double kTickSeconds = double(kChunkFrames) / kRingSampleRate;
// Fill smoothing over about 50 ticks: irons out the sawtooth of block-wise writes.
constexpr double kSmoothing = 1.0 / 50.0;
// A critically damped loop with a time constant of about 5 s (natural frequency 0.2 rad/s):
// slow enough that arrival jitter barely moves the ratio, fast enough to learn a clock offset and
// undo a 10 ms error within half a minute.
constexpr double kProportionalPerSecond = 0.4;
constexpr double kIntegralPerSecondSquared = 0.04;
// At most 0.025 % per second of ratio change: a full swing takes 8 s, a glide nobody hears.
constexpr double kSlewPerTick = 5e-6;

}  // namespace

void DriftController::settle(double targetFill) { smoothedFill_ = targetFill; }

double DriftController::update(double fill, double targetFill) {
  smoothedFill_ += kSmoothing * (fill - smoothedFill_);
  const double errorSeconds = (smoothedFill_ - targetFill) / kRingSampleRate;
  const double wanted = kProportionalPerSecond * errorSeconds + integral_;
  // No integration while clamped in the error's direction, so the estimate does not wind up.
  const bool saturated =
      (wanted > kMaxOffset && errorSeconds > 0.0) || (wanted < -kMaxOffset && errorSeconds < 0.0);
  if (!saturated) {
    integral_ = std::clamp(integral_ + kIntegralPerSecondSquared * errorSeconds * kTickSeconds,
                           -kMaxOffset, kMaxOffset);
  }
  const double limited = std::clamp(wanted, offset_ - kSlewPerTick, offset_ + kSlewPerTick);
  offset_ = std::clamp(limited, -kMaxOffset, kMaxOffset);
  return offset_;
}

}  // namespace vellumor
