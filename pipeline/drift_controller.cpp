#include "pipeline/drift_controller.h"

#include <algorithm>
#include <cmath>

#include "pipeline/ring_sample_format.h"

namespace vellumor {

namespace {

// Fill smoothing over about 50 ticks. For a writer without stamps the fill its pattern reaches
// is followed the same way, from a plain mean over the first 50 ticks after settling, with a tick
// that falls more than 1 ms below it counted as 1 ms below: a fragment that comes late lowers the
// fill at one tick, and the pattern's level is what the writer's clock put there.
constexpr int kSettlingTicks = 50;
constexpr double kSmoothing = 1.0 / kSettlingTicks;
constexpr double kLateFill = kRingSamplesPerMillisecond;
// A fill by the writer's clock within a quarter of a millisecond of the one held is left alone, so
// that the ratio can hold still: that fill does not swing with the blocks, and two sides each free
// to wander further would let the offset between them move by twice as much. Without stamps the
// fill may wander within a block and 1 ms more. 1 ms beyond is trimmed at 33 ppm; the trim never
// passes 50 ppm.
constexpr double kClockedFreeFill = 0.25 * kRingSamplesPerMillisecond;
constexpr double kTrimFreeFill = kRingSamplesPerMillisecond;
constexpr double kTrimPerSecond = 1.0 / 30.0;
// The ratio takes a refined clock estimate only once it moved by this much: every change of the
// ratio is heard as a change of pitch, and a tenth of a ppm is far below what moves the fill.
constexpr double kClockStep = 1e-7;
constexpr double kSlewPerTick = 1e-5;
// Before any stamp: device clocks lie within a few hundred ppm of the host's. A later run may be
// another device.
constexpr double kFirstPriorDeviation = 3e-4;
constexpr double kLaterPriorDeviation = 1e-4;
constexpr double kLineDeviation = 2e-5;

}  // namespace

DriftController::DriftController() : fit_(kRingSampleRate) {
  fit_.restart(0.0, kFirstPriorDeviation);
}

void DriftController::stamped(double hostSeconds, double position) {
  fit_.add(hostSeconds, position);
}

void DriftController::forgetStamps() {
  fit_.restart(fit_.offset(), std::max(fit_.deviation(), kLaterPriorDeviation));
}

bool DriftController::stampsFitALine() const { return fit_.deviation() < kLineDeviation; }

double DriftController::clock() const { return std::clamp(fit_.offset(), -kMaxOffset, kMaxOffset); }

std::optional<double> DriftController::modelledFill(double nowSeconds, double readPosition) const {
  const auto written = fit_.positionAt(nowSeconds);
  if (!written) return std::nullopt;
  return *written - readPosition;
}

double DriftController::heldQuantity(double nowSeconds, double readPosition) const {
  return modelledFill(nowSeconds, readPosition).value_or(patternFill_);
}

void DriftController::settle(double nowSeconds, double readPosition, double fill, double block) {
  smoothedFill_ = patternFill_ = fill;
  ticksSettled_ = 0;
  heldFill_ = heldQuantity(nowSeconds, readPosition);
  heldByClock_ = modelledFill(nowSeconds, readPosition).has_value();
  freeFill_ = heldByClock_ ? kClockedFreeFill : block + kTrimFreeFill;
  heldClock_ = clock();
  offset_ = heldClock_;
}

// Returns whether the first second after settling is still going on.
bool DriftController::followPattern(double fill) {
  const double step = std::max(fill - patternFill_, -kLateFill);
  if (ticksSettled_ == kSettlingTicks) {
    patternFill_ += kSmoothing * step;
    return false;
  }
  // Its first tick replaces the fill at the join, which stands anywhere in the delivery pattern.
  ++ticksSettled_;
  patternFill_ += ticksSettled_ == 1 ? fill - patternFill_ : step / double(ticksSettled_);
  if (ticksSettled_ == kSettlingTicks && !heldByClock_) heldFill_ = patternFill_;
  return true;
}

double DriftController::update(double nowSeconds, double readPosition, double fill) {
  smoothedFill_ += kSmoothing * (fill - smoothedFill_);
  const bool settling = followPattern(fill);
  if (std::fabs(clock() - heldClock_) > kClockStep) heldClock_ = clock();
  if (const auto byClock = modelledFill(nowSeconds, readPosition); byClock && !heldByClock_) {
    // The first stamp since settling without any: the fill held carries over to the clock's,
    // with the error it had, and is held as closely as a stamped writer's.
    heldFill_ = *byClock - (patternFill_ - heldFill_);
    heldByClock_ = true;
    freeFill_ = kClockedFreeFill;
  }
  // Without stamps nothing is trimmed while the fill to hold is being learnt.
  const double error =
      settling && !heldByClock_ ? 0.0 : heldQuantity(nowSeconds, readPosition) - heldFill_;
  const double beyond = error - std::clamp(error, -freeFill_, freeFill_);
  const double trim = std::clamp(kTrimPerSecond * beyond / kRingSampleRate, -kMostTrim, kMostTrim);
  const double wanted = std::clamp(heldClock_ + trim, -kMaxOffset, kMaxOffset);
  offset_ = std::clamp(wanted, offset_ - kSlewPerTick, offset_ + kSlewPerTick);
  return offset_;
}

}  // namespace vellumor
