#include "pipeline/echo_cancel_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vellumor {

namespace {

constexpr int kLowRate = 16000;
constexpr std::int64_t kLowRatePerMs = kLowRate / 1000;
// The canceller's frame; a tick holds two. Measured against 20 ms frames it keeps more of the
// near talker's quiet frames during double talk at the same cost.
constexpr int kFrame = 10 * kLowRatePerMs;
// The echo path the filter models behind the delayed reference: the room's tail and the margin
// below.
constexpr int kFilterSamples = 150 * kLowRatePerMs;
// The microphone waits this long, so the reference is never later than an echo that arrives up
// to this much before it.
constexpr std::size_t kMicLookahead = 10 * kLowRatePerMs;
constexpr std::size_t kMaxDelay = 500 * kLowRatePerMs;
// Echoes are searched for this far ahead of the reference, beyond the lookahead, so one at the
// lookahead's limit is not at the edge of the search.
constexpr std::size_t kEstimateLead = 2 * kMicLookahead;
// GCC-PHAT over about a second, re-estimated once a second, and twice a second while the filter
// removes little of the echo (a path it has not learnt yet, or one that changed).
constexpr std::size_t kEstimateWindow = 16384;
constexpr std::int64_t kTicksPerEstimate = 50;
constexpr std::int64_t kTicksPerEstimateUnlearnt = 25;
// A change of the estimate smaller than this is the filter's to follow; a larger one moves the
// reference delay and restarts the filter once the next estimate confirms it.
constexpr double kDelayTolerance = 4.0 * kLowRatePerMs;
constexpr double kConfirmTolerance = 2.0 * kLowRatePerMs;
// Output within this of the microphone's energy, with the reference loud, is the near talker.
constexpr double kDoubleTalkRatio = 0.1;
// A filter that removed less than this much of the echo (6 dB) since the last estimate has
// learnt nothing the next estimate could cost it.
constexpr double kLearntReduction = 4.0;

double energy(std::span<const float> samples) {
  double sum = 0.0;
  for (const float sample : samples) sum += double(sample) * sample;
  return sum;
}

}  // namespace

EchoCancelStage::EchoCancelStage(float loudRms)
    : loudRms_(loudRms),
      estimator_(kEstimateWindow, kMaxDelay, kEstimateLead),
      micDelay_(kMicLookahead + FractionalDelay::kWholeDelay),
      referenceDelay_(kMaxDelay),
      canceller_(kLowRate, kFrame, kFilterSamples) {
  // The reference's interpolator delays it by its whole part too: the microphone waits as long.
  micDelay_.setDelay(kMicLookahead + FractionalDelay::kWholeDelay);
}

void EchoCancelStage::process(std::span<const float> reference, std::span<float> mic,
                              double micTrimOverReference) {
  micDecimator_.process(mic, micLow_);
  referenceDecimator_.process(reference, referenceLow_);
  followDrift(micTrimOverReference);
  estimator_.push(micLow_, referenceLow_);
  // The estimate's two halves on two ticks, so that neither tick carries all of it.
  const std::int64_t ticksPerEstimate = learnt_ ? kTicksPerEstimate : kTicksPerEstimateUnlearnt;
  if (++ticksSinceEstimate_ == ticksPerEstimate) {
    estimator_.beginEstimate();
    driftAtEstimate_ = drift_;
  } else if (ticksSinceEstimate_ > ticksPerEstimate) {
    ticksSinceEstimate_ = 0;
    followDelay(estimator_.finishEstimate());
  }
  delayReference();
  micDelay_.process(micLow_, micDelayed_);
  referenceDelay_.process(referenceLow_, referenceWhole_);
  referenceFraction_.process(referenceWhole_, referenceDelayed_);
  for (std::size_t at = 0; at < kLowRateChunk; at += kFrame) {
    canceller_.process(std::span(micDelayed_).subspan(at, kFrame),
                       std::span(referenceDelayed_).subspan(at, kFrame),
                       std::span(out_).subspan(at, kFrame));
  }
  account(referenceDelayed_, micDelayed_, out_);
  interpolator_.process(out_, mic);
}

void EchoCancelStage::followDrift(double micTrimOverReference) {
  // A microphone read faster than its clock shortens its latency: the echo comes earlier.
  drift_ += micTrimOverReference * double(kLowRateChunk);
}

void EchoCancelStage::followDelay(std::optional<std::int64_t> estimate) {
  learnt_ = cycleMicEnergy_ > kLearntReduction * cycleOutEnergy_;
  cycleMicEnergy_ = cycleOutEnergy_ = 0.0;
  if (!estimate) return;
  // The estimate in the readers' positions of delay_, for the drift since its window.
  const double delay = double(*estimate) + driftAtEstimate_;
  // The first estimate is taken at once, and so is one while the filter removes little of the
  // echo: it has nothing to lose. Otherwise a change waits for the next estimate to confirm it, so
  // one misjudged window does not cost the filter what it learnt.
  const bool confirmed =
      !candidate_ || !learnt_ || std::abs(delay - *candidate_) <= kConfirmTolerance;
  candidate_ = delay;
  if (!confirmed || std::abs(delay - delay_) <= kDelayTolerance) return;
  delay_ = delay;
  canceller_.reset();
}

void EchoCancelStage::delayReference() {
  // The microphone's lookahead is the margin: with the reference waiting the echo's delay, the
  // echo reaches the filter kMicLookahead after its reference.
  const double delay = std::max(delay_ - drift_, 0.0);
  const double whole = std::floor(delay);
  referenceDelay_.setDelay(std::size_t(whole));
  referenceFraction_.setFraction(delay - whole);
}

void EchoCancelStage::account(std::span<const float> reference, std::span<const float> mic,
                              std::span<const float> out) {
  const double loudEnergy = double(loudRms_) * loudRms_ * double(reference.size());
  const double micEnergy = energy(mic);
  const double outEnergy = energy(out);
  const bool referenceLoud = energy(reference) > loudEnergy;
  if (referenceLoud) {
    loudMicEnergy_ += micEnergy;
    loudOutEnergy_ += outEnergy;
    cycleMicEnergy_ += micEnergy;
    cycleOutEnergy_ += outEnergy;
    state_ = outEnergy > kDoubleTalkRatio * micEnergy && outEnergy > loudEnergy
                 ? TalkState::doubleTalk
                 : TalkState::far;
  } else {
    state_ = micEnergy > loudEnergy ? TalkState::near : TalkState::idle;
  }
  if (state_ == TalkState::doubleTalk) ++doubleTalkChunks_;
  ++chunks_;
}

EchoCancelReport EchoCancelStage::takeReport() {
  const double reduction = loudOutEnergy_ > 0.0 && loudMicEnergy_ > 0.0
                               ? 10.0 * std::log10(loudMicEnergy_ / loudOutEnergy_)
                               : 0.0;
  const EchoCancelReport report{delaySamples() / double(kLowRatePerMs), reduction, state_,
                                doubleTalkChunks_, chunks_};
  loudMicEnergy_ = loudOutEnergy_ = 0.0;
  doubleTalkChunks_ = chunks_ = 0;
  return report;
}

}  // namespace vellumor
