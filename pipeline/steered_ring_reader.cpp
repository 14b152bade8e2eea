#include "pipeline/steered_ring_reader.h"

#include <algorithm>
#include <cmath>

namespace vellumor {

namespace {

constexpr std::int64_t kSafetyMargin = 96;  // 2 ms
// A backlog this far beyond the delivery pattern's own swing the trim would take half an hour to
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

std::int64_t SteeredRingReader::take(std::span<float> chunk, double nowSeconds) {
  if (!running_ && ring_->unreadBeforeRestart() >= 0) {
    // The writer restarted while the side was silent: its new run is primed on its own.
    ring_->discardOldest(ring_->unreadBeforeRestart());
    ring_->passRestart();
    writerRestarted_ = true;
    controller_.forgetStamps();
  }
  if (const auto stamp = ring_->takeStamp()) {
    controller_.stamped(stamp->hostSeconds, double(stamp->position));
  }
  const std::int64_t waiting = ring_->availableCount();
  block_ = std::max(block_, ring_->takeLargestWrite());
  const bool arrived = waiting > ringAfterLastTick_;
  const std::int64_t fill = waiting + std::int64_t(steering_.pendingInput());
  std::int64_t dropped = 0;
  if (!running_) {
    dropped = prime(fill, arrived, nowSeconds);
  } else if (fill > target_ + 2 * block_ + kChunkFrames + kBacklogAllowance) {
    // More than the delivery pattern explains (a block more for bunched deliveries), and more
    // than the trim undoes in minutes: a stall's backlog. Stamps taken on its arrival say nothing
    // of the clock.
    if (!controller_.stampsFitALine()) controller_.forgetStamps();
    dropped = std::max<std::int64_t>(beyondJoiningLevel(fill, nowSeconds).value_or(0), 0);
    discardOldest(dropped);
    settle(nowSeconds);
  }
  fill_ = ring_->availableCount() + std::int64_t(steering_.pendingInput());
  if (running_) {
    steer(controller_.update(nowSeconds, readPosition(), double(fill_)));
    if (!produce(chunk)) {
      // At the end of the writer's run, the audio it lost while it restarted is not waited for
      // within the new run: the side is primed again there, at its usual latency.
      writerRestarted_ = ring_->passRestart();
      running_ = false;
      dryBlock_ = block_;
      dryTicks_ = 0;
      block_ = 0;
      // A new run's stamps start a new line; a stall leaves the clock's line as it was.
      if (writerRestarted_ || !controller_.stampsFitALine()) controller_.forgetStamps();
    }
  } else {
    ++dryTicks_;
    std::fill(chunk.begin(), chunk.end(), 0.0f);
  }
  ringAfterLastTick_ = ring_->availableCount();
  return dropped;
}

// Returns the backlog dropped beyond what a restart explains (0 at the first start).
std::int64_t SteeredRingReader::prime(std::int64_t fill, bool arrived, double nowSeconds) {
  if (block_ == 0 || !arrived) return 0;
  // A restarted writer's first write is often the rest of a block: its blocks are taken to be as
  // large as before, for a side started on too small a block would have
  // too little margin for the whole run.
  if (writerRestarted_) block_ = std::max(block_, dryBlock_);
  if (startedOnce_ && !writerRestarted_ && dryTicks_ <= kShortGapTicks && !lateBlockCounted_) {
    // Dry for a moment only: the writer delivers later than a block now and then. Cover one more
    // block of lateness from now on.
    lateness_ = std::min(lateness_ + std::max(dryBlock_, block_), kMostLateness);
    lateBlockCounted_ = true;
  }
  const auto beyond = beyondJoiningLevel(fill, nowSeconds);
  if (!beyond) return 0;
  lateBlockCounted_ = false;
  const std::int64_t excess = *beyond;
  discardOldest(excess);
  running_ = true;
  target_ = plannedTarget();
  settle(nowSeconds);
  const bool backlog = startedOnce_ && !writerRestarted_ && excess > block_ + kChunkFrames;
  startedOnce_ = true;
  writerRestarted_ = false;
  return backlog ? excess : 0;
}

// How far the side stands beyond the level it joins at, or nothing while it has not reached it.
// Where the writer's clock is known the level is taken on the fill by that clock: the fill the
// ring shows lags it by the wait since the latest block (half a block on average), so joining
// where the clock's fill is the priming level plus half a tick (or block) lands the mean fill on
// the target whatever part of a block has gone by at this tick. The ring must still hold a tick
// and a block, so that a block late at once does not run the side dry.
std::optional<std::int64_t> SteeredRingReader::beyondJoiningLevel(std::int64_t fill,
                                                                  double nowSeconds) const {
  const auto byClock = controller_.modelledFill(nowSeconds, readPosition());
  if (!byClock) return fill >= primeLevel() ? std::optional(fill - primeLevel()) : std::nullopt;
  const double level = double(plannedTarget() + block_ / 2);
  if (*byClock < level || fill < kChunkFrames + block_ + kSafetyMargin) return std::nullopt;
  return std::min(std::int64_t(*byClock - level), fill - kChunkFrames - block_ - kSafetyMargin);
}

// The reader's place in the writer's samples: what it took from the ring, less what the steering
// stage still holds of it.
double SteeredRingReader::readPosition() const {
  return double(ring_->readPosition() - std::int64_t(steering_.pendingInput()));
}

void SteeredRingReader::settle(double nowSeconds) {
  const std::int64_t fill = ring_->availableCount() + std::int64_t(steering_.pendingInput());
  controller_.settle(nowSeconds, readPosition(), double(fill), double(block_));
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
