#include "pipeline/steered_ring_reader.h"

#include <algorithm>
#include <cmath>

namespace vellumor {

namespace {

constexpr std::int64_t kSafetyMargin = 96;       // 2 ms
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
    : ring_(std::move(ring)) {}

std::int64_t SteeredRingReader::primeLevel() const {
  return kChunkFrames + 2 * block_ + kSafetyMargin + lateness_;
}

// The mean fill that priming leads to: priming happens just after a write, when the fill stands
// half a block above its mean, less the part of a tick (or of a block, for small ones) gone since.
std::int64_t SteeredRingReader::plannedTarget() const {
  return primeLevel() - block_ / 2 + std::min(block_, kChunkFrames) / 2;
}

std::int64_t SteeredRingReader::take(std::span<float> chunk) {
  if (!running_ && ring_->unreadBeforeRestart() >= 0) {
    // The writer restarted while the side was silent: its new run is primed on its own.
    ring_->discardOldest(ring_->unreadBeforeRestart());
    ring_->passRestart();
    writerRestarted_ = true;
  }
  const std::int64_t waiting = ring_->availableCount();
  block_ = std::max(block_, ring_->takeLargestWrite());
  const bool arrived = waiting > ringAfterLastTick_;
  const std::int64_t fill = waiting + std::int64_t(steering_.pendingInput());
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
  fill_ = ring_->availableCount() + std::int64_t(steering_.pendingInput());
  if (running_) {
    // Larger blocks than those primed for (a moved stream, a new format) need a higher target;
    // steering raises the fill to it without a gap.
    if (const std::int64_t planned = plannedTarget(); planned > plannedFor_) {
      target_ += planned - plannedFor_;
      plannedFor_ = planned;
    }
    rebaseTarget(fill_);
    steer(controller_.update(double(fill_), double(target_), double(block_)));
    if (!produce(chunk)) {
      // At the end of the writer's run, the audio it lost while it restarted is not waited for
      // within the new run: the side is primed again there, at its usual latency.
      writerRestarted_ = ring_->passRestart();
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
  if (startedOnce_ && !writerRestarted_ && dryTicks_ <= kShortGapTicks && !lateBlockCounted_) {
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
  const bool backlog = startedOnce_ && !writerRestarted_ && excess > block_ + kChunkFrames;
  startedOnce_ = true;
  writerRestarted_ = false;
  return backlog ? excess : 0;
}

void SteeredRingReader::rebaseTarget(std::int64_t fill) {
  lowestFill_ = std::min(lowestFill_, fill);
  if (++ticksRunning_ != kRebaseAfterTicks) return;
  const auto seen = std::int64_t(std::lround(controller_.smoothedFill()));
  if (seen < target_ && lowestFill_ >= kChunkFrames + kSafetyMargin) target_ = seen;
}

void SteeredRingReader::discardOldest(std::int64_t count) {
  const auto held = std::min(count, std::int64_t(steering_.pendingInput()));
  steering_.discardPending(std::size_t(held));
  ring_->discardOldest(count - held);
}

void SteeredRingReader::steer(double offset) { steering_.setRatio(1.0 + offset); }

// Takes one chunk's worth through the steering stage; false when the ring ran dry, or reached the
// end of the writer's run, first (the rest of the chunk is zeros then).
bool SteeredRingReader::produce(std::span<float> chunk) {
  const auto wanted =
      std::int64_t(std::min(steering_.inputNeeded(chunk.size()), steering_.inputRoom()));
  // Never past the end of the writer's run: the next run is primed on its own.
  const std::int64_t beforeRestart = ring_->unreadBeforeRestart();
  const auto more = std::min(wanted, beforeRestart >= 0 ? beforeRestart : ring_->availableCount());
  ring_->read(steering_.inputSpace(std::size_t(more)), more);
  steering_.appendInput(std::size_t(more));
  const std::size_t produced = steering_.process(chunk);
  std::fill(chunk.begin() + std::ptrdiff_t(produced), chunk.end(), 0.0f);
  return produced == chunk.size();
}

}  // namespace vellumor
