#include "pipeline/steered_ring_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vellumor {

namespace {

constexpr double kRate = 48000.0;
constexpr std::int64_t kSafetyMargin = 96;  // 2 ms
// The ratio's denominator: steps of 20 ppm, fine enough for the loop, small enough for the
// resampler's 32-bit arithmetic.
constexpr std::uint32_t kRatioOutput = 50000;
// The steered samples reach the output only through its 16 kHz conversion, which keeps nothing
// above 8 kHz: a short filter, flat to 19.8 kHz, is plenty here and a third of the default's cost.
constexpr int kSteeringQuality = 3;
// More than one tick's input at the largest ratio, and a few samples for the filter to look at.
constexpr std::size_t kStagingCapacity = 2048;
constexpr std::int64_t kRebaseAfterTicks = 250;  // 5 s
// A backlog this far beyond the delivery pattern's own swing steering would take a minute to
// absorb: dropping it at once costs one discontinuity instead.
constexpr std::int64_t kBacklogAllowance = 2400;  // 50 ms
// A side that runs dry and has data again within 40 ms was late, not stalled or restarted (a
// restarted device takes a whole block to deliver again).
constexpr std::int64_t kShortGapTicks = 2;
constexpr std::int64_t kMostLateness = 9600;  // 200 ms

}  // namespace

SteeredRingReader::SteeredRingReader(std::shared_ptr<AudioRingBuffer> ring)
    : ring_(std::move(ring)),
      steering_(platform::RateConverter::create(1, kRate, kRate, kSteeringQuality)),
      staged_(kStagingCapacity, 0.0f) {
  // Sized for a ratio off unity from the start, so that no later steering allocates.
  steer(DriftController::kMaxOffset);
  steer(0.0);
}

SteeredRingReader::~SteeredRingReader() = default;

std::int64_t SteeredRingReader::primeLevel() const {
  return kChunkFrames + 2 * block_ + kSafetyMargin + lateness_;
}

// The mean fill that priming leads to: priming happens just after a write, when the fill stands
// half a block above its mean, less the part of a tick (or of a block, for small ones) gone since.
std::int64_t SteeredRingReader::plannedTarget() const {
  return primeLevel() - block_ / 2 + std::min(block_, kChunkFrames) / 2;
}

std::int64_t SteeredRingReader::take(std::span<float> chunk) {
  const std::int64_t waiting = ring_->availableCount();
  block_ = std::max(block_, ring_->takeLargestWrite());
  const bool arrived = waiting > ringAfterLastTick_;
  const std::int64_t fill = waiting + std::int64_t(stagedCount_);
  std::int64_t dropped = 0;
  if (!running_) {
    dropped = prime(fill, arrived);
  } else if (fill > target_ + 2 * block_ + kChunkFrames + kBacklogAllowance) {
    // More than the delivery pattern explains (a block more for bunched deliveries), and more
    // than steering undoes in a minute: a stall's backlog.
    dropped = fill - primeLevel();
    discardOldest(dropped);
    controller_.settle(double(target_));
  }
  fill_ = ring_->availableCount() + std::int64_t(stagedCount_);
  if (running_) {
    // Larger blocks than those primed for (a moved stream, a new format) need a higher target;
    // steering raises the fill to it without a gap.
    if (const std::int64_t planned = plannedTarget(); planned > plannedFor_) {
      target_ += planned - plannedFor_;
      plannedFor_ = planned;
    }
    rebaseTarget(fill_);
    steer(controller_.update(double(fill_), double(target_)));
    if (!produce(chunk)) {
      running_ = false;
      dryBlock_ = block_;
      dryTicks_ = 0;
      block_ = 0;
    }
  } else {
    ++dryTicks_;
    std::fill(chunk.begin(), chunk.end(), 0.0f);
  }
  ringAfterLastTick_ = ring_->availableCount();
  return dropped;
}

// Returns the backlog dropped beyond what a restart explains (0 at the first start).
std::int64_t SteeredRingReader::prime(std::int64_t fill, bool arrived) {
  if (block_ == 0 || !arrived) return 0;
  if (startedOnce_ && dryTicks_ <= kShortGapTicks && !lateBlockCounted_) {
    // Dry for a moment only: the writer delivers later than a block now and then. Cover one more
    // block of lateness from now on.
    lateness_ = std::min(lateness_ + std::max(dryBlock_, block_), kMostLateness);
    lateBlockCounted_ = true;
  }
  if (fill < primeLevel()) return 0;
  lateBlockCounted_ = false;
  const std::int64_t excess = fill - primeLevel();
  discardOldest(excess);
  running_ = true;
  target_ = plannedTarget();
  plannedFor_ = target_;
  ticksRunning_ = 0;
  lowestFill_ = primeLevel();
  controller_.settle(double(target_));
  const bool backlog = startedOnce_ && excess > block_ + kChunkFrames;
  startedOnce_ = true;
  return backlog ? excess : 0;
}

void SteeredRingReader::rebaseTarget(std::int64_t fill) {
  lowestFill_ = std::min(lowestFill_, fill);
  if (++ticksRunning_ != kRebaseAfterTicks) return;
  const auto seen = std::int64_t(std::lround(controller_.smoothedFill()));
  if (seen < target_ && lowestFill_ >= kChunkFrames + kSafetyMargin) target_ = seen;
}

void SteeredRingReader::discardOldest(std::int64_t count) {
  const auto fromStaging = std::size_t(std::min<std::int64_t>(count, std::int64_t(stagedCount_)));
  std::memmove(staged_.data(), staged_.data() + fromStaging,
               (stagedCount_ - fromStaging) * sizeof(float));
  stagedCount_ -= fromStaging;
  ring_->discardOldest(count - std::int64_t(fromStaging));
}

void SteeredRingReader::steer(double offset) {
  auto input = std::uint32_t(std::lround(kRatioOutput * (1.0 + offset)));
  // Exact unity would switch the resampler to its direct filter, whose timing differs from the
  // interpolating one by a fraction of a sample: a click at every switch. The nearest step in the
  // wanted direction serves; the loop dithers around it.
  if (input == kRatioOutput) input = offset < 0.0 ? kRatioOutput - 1 : kRatioOutput + 1;
  if (input == ratioInput_ || !steering_) return;
  if (steering_->setFrameRatio(input, kRatioOutput)) ratioInput_ = input;
}

// Takes one chunk's worth through the resampler; false when the ring ran dry first (the rest of
// the chunk is zeros then).
bool SteeredRingReader::produce(std::span<float> chunk) {
  const double ratio = double(ratioInput_) / kRatioOutput;
  std::size_t produced = 0;
  while (steering_ && produced < chunk.size()) {
    const auto wanted = std::min(
        kStagingCapacity, std::size_t(std::ceil(double(chunk.size() - produced) * ratio)) + 2);
    if (stagedCount_ < wanted) {
      const auto more =
          std::min<std::int64_t>(std::int64_t(wanted - stagedCount_), ring_->availableCount());
      ring_->read(std::span(staged_).subspan(stagedCount_), more);
      stagedCount_ += std::size_t(more);
    }
    const auto progress =
        steering_->process(staged_.data(), std::uint32_t(stagedCount_), chunk.data() + produced,
                           std::uint32_t(chunk.size() - produced));
    if (!progress || (progress->framesConsumed == 0 && progress->framesProduced == 0)) break;
    stagedCount_ -= progress->framesConsumed;
    std::memmove(staged_.data(), staged_.data() + progress->framesConsumed,
                 stagedCount_ * sizeof(float));
    produced += progress->framesProduced;
  }
  std::fill(chunk.begin() + std::ptrdiff_t(produced), chunk.end(), 0.0f);
  return produced == chunk.size();
}

}  // namespace vellumor
