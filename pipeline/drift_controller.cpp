#include "pipeline/drift_controller.h"

#include <algorithm>
#include <cmath>

#include "pipeline/ring_sample_format.h"

namespace vellumor {

namespace {

// Fill smoothing over about 50 ticks: irons out the fast part of the block-wise sawtooth.
constexpr double kSmoothing = 1.0 / 50.0;
constexpr std::int64_t kSwingWindowTicks = 50;
// Beyond the delivery pattern's swing: what a few late blocks move the smoothed fill by.
constexpr double kBandMargin = 2.0 * kRingSamplesPerMillisecond;
// A 10 ms error is undone within about a minute (time constant 20 s), by at most 300 ppm.
constexpr double kProportionalPerSecond = 0.05;
constexpr double kMostCorrection = 3e-4;
// While learning, the fill follows its target within seconds (time constant 2.5 s): the first
// start's target is still being rebased then.
constexpr double kLearningProportionalPerSecond = 0.4;
// A held ratio moves to a sharper estimate at most every five minutes, and only by more than
// 0.1 ppm: a step spoils the fit of a test tone over the seconds around it, so few steps.
constexpr std::int64_t kRefreshTicks = 15000;
constexpr double kRefreshStep = 1e-7;
// At most 0.025 % per second of ratio change: the ratio glides, it never steps.
constexpr double kSlewPerTick = 5e-6;
// The first start steers this long before it holds, to learn the clock (for a regular writer the
// books hold it within a few ppm after 30 s); a later one (after a stall or a restart) 10 s, for
// its target is rebased 5 s in and the fill must settle to the level the writer's pattern leads to.
// Short, as this steering is heard as frequency modulation.
constexpr std::int64_t kFirstSettlingTicks = 1500;  // 30 s
constexpr std::int64_t kSettlingTicks = 500;        // 10 s
// Books shorter than this say too little about the clock: the estimate learnt before stands (for
// 20 s once there is one: a block's swing fitted over 5 s leaves hundreds of ppm, over 20 s tens).
constexpr std::int64_t kShortestFirstBooks = 250;  // 5 s
constexpr std::int64_t kShortestLaterBooks = 1000;

}  // namespace

void DriftController::settle(double targetFill) {
  smoothedFill_ = targetFill;
  swing_ = 0.0;
  secondTicks_ = 0;
  books_ = {};
  shortestBooks_ = learnt_ ? kShortestLaterBooks : kShortestFirstBooks;
  correcting_ = true;
  learningTicks_ = learnt_ ? kSettlingTicks : kFirstSettlingTicks;
  learnt_ = true;
}

void DriftController::watchSwing(double fill) {
  if (secondTicks_ == 0) {
    secondLowest_ = fill;
    secondHighest_ = fill;
  }
  secondLowest_ = std::min(secondLowest_, fill);
  secondHighest_ = std::max(secondHighest_, fill);
  if (++secondTicks_ == kSwingWindowTicks) {
    swing_ = std::max(swing_, secondHighest_ - secondLowest_);
    secondTicks_ = 0;
  }
}

// The fill plus everything the steering took beyond one sample per output sample grows by what
// the writer delivers beyond that: its slope over the ticks, fitted by least squares so that the
// delivery pattern's swing averages out, is the writer's clock.
void DriftController::Books::enter(double fill, double offset) {
  const double n = double(ticks++);
  const double g = fill + extraTaken;
  sumN += n;
  sumG += g;
  sumNN += n * n;
  sumNG += n * g;
  extraTaken += offset * kChunkFrames;
}

double DriftController::booksClock() const {
  if (books_.ticks < std::max(shortestBooks_, kShortestFirstBooks)) return clock_;
  const double count = double(books_.ticks);
  const double slope = (count * books_.sumNG - books_.sumN * books_.sumG) /
                       (count * books_.sumNN - books_.sumN * books_.sumN);
  return std::clamp(slope / kChunkFrames, -kMaxOffset, kMaxOffset);
}

double DriftController::update(double fill, double targetFill, double deliverySwing) {
  smoothedFill_ += kSmoothing * (fill - smoothedFill_);
  watchSwing(fill);
  deadBand_ = std::max(swing_, deliverySwing) / 2.0 + kBandMargin;
  const double error = smoothedFill_ - targetFill;
  if (learningTicks_ > 0) --learningTicks_;
  if (!correcting_ && std::fabs(error) > deadBand_) {
    correcting_ = true;
  } else if (correcting_ && learningTicks_ == 0 && std::fabs(error) < deadBand_ / 4.0) {
    clock_ = booksClock();
    correcting_ = false;
    heldTicks_ = 0;
  }
  if (!correcting_ && ++heldTicks_ >= kRefreshTicks) {
    // The books sharpen as they grow: every five minutes a hold takes the better estimate, so that
    // over hours the fill does not creep towards the edge of its band.
    heldTicks_ = 0;
    const double sharper = booksClock();
    if (std::fabs(sharper - clock_) > kRefreshStep) clock_ = sharper;
  }
  double wanted = clock_;
  if (correcting_) {
    clock_ = booksClock();
    const bool learning = learningTicks_ > 0;
    const double gain = learning ? kLearningProportionalPerSecond : kProportionalPerSecond;
    const double most = learning ? kMaxOffset : kMostCorrection;
    wanted = clock_ + std::clamp(gain * error / kRingSampleRate, -most, most);
  }
  const double limited = std::clamp(wanted, offset_ - kSlewPerTick, offset_ + kSlewPerTick);
  offset_ = std::clamp(limited, -kMaxOffset, kMaxOffset);
  books_.enter(fill, offset_);
  return offset_;
}

}  // namespace vellumor
