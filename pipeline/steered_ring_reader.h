#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "pipeline/audio_ring_buffer.h"
#include "pipeline/drift_controller.h"
#include "pipeline/ring_sample_format.h"
#include "pipeline/steering_resampler.h"

namespace vellumor {

// The mixer's reader of one ring: a jitter buffer with drift steering, so that one side, once
// running, never has zeros spliced into it by the beat between its blocks and the ticks, and its
// latency neither grows nor shrinks with its clock.
//
// Jitter buffer: the reader takes nothing from the ring (the side stays silent) until the ring has
// been primed to a level that covers the writer's delivery pattern: one tick, plus one block for
// the beat between blocks and ticks, plus one more block for a block that arrives up to a whole
// block late, plus 2 ms. The block size is the largest write seen since the side last started.
// Priming happens on the first tick after a write; anything beyond the level is dropped then, so
// latency starts at its target (where the writer stamps its samples, the level is taken on the
// fill by the writer's clock, which does not depend on how long ago its latest block came). A side
// that runs dry (its device stalled or restarted) is primed again, and when its data came back
// within 40 ms it was late rather than stalled: its priming level covers one more block of lateness
// from then on (up to 200 ms). A backlog it brings beyond a block and a tick, or one that builds
// while it runs 50 ms beyond the delivery pattern's swing (half an hour's trim), is dropped once,
// oldest first, and reported: every start lands on its level, none is steered there. Blocks larger
// than those primed for run the side dry at worst, and it is primed again for them.
//
// A writer that restarts (its device was reopened, say for a new format) loses the audio of the
// time it was closed, and marks the ring there. The side plays out what came before the mark and
// is then primed again on the new run, as after a stall: the lost time becomes silence at the one
// place where the audio breaks anyway. Left to steering, the loss would stay a deficit that eats
// the margin for late blocks, and the side would run dry seconds later in the middle of new audio.
//
// The target (reported) is the mean fill that the priming level leads to.
//
// Drift steering: every tick a DriftController sets the ratio of the SteeringResampler through
// which the reader takes its kChunkFrames samples, from the writer's clock (the capture times the
// writer stamps the ring with, passed on each tick) and the fill the side started with, which it
// holds. The stamps of a run that ended (the writer restarted) are forgotten, and so are stamps
// that no longer lie on a line (a writer that stamps on arrival handing over a stall's backlog).
//
// Queue rule: every call on the recorder's bufferQueue, next to the writes into the same ring.
class SteeredRingReader {
 public:
  explicit SteeredRingReader(std::shared_ptr<AudioRingBuffer> ring);
  SteeredRingReader(const SteeredRingReader&) = delete;
  SteeredRingReader& operator=(const SteeredRingReader&) = delete;

  // Fills `chunk` (kChunkFrames samples) with this tick's samples, or zeros while the side is not
  // running, at the tick at host time `nowSeconds`. Returns the samples dropped as backlog this
  // tick (0 nearly always).
  std::int64_t take(std::span<float> chunk, double nowSeconds);

  bool running() const { return running_; }
  // Samples waiting for the mixer at the last tick, smoothed over about a second while running,
  // and the target for them.
  double fill() const { return running_ ? controller_.smoothedFill() : double(fill_); }
  std::int64_t targetFill() const { return running_ ? target_ : plannedTarget(); }
  double ratioOffset() const { return controller_.offset(); }
  double clockOffsetPpm() const { return controller_.clockOffsetPpm(); }

 private:
  std::int64_t primeLevel() const;
  std::int64_t plannedTarget() const;
  double readPosition() const;
  std::optional<std::int64_t> beyondJoiningLevel(std::int64_t fill, double nowSeconds) const;
  void settle(double nowSeconds);
  std::int64_t prime(std::int64_t fill, bool arrived, double nowSeconds);
  void discardOldest(std::int64_t count);
  void steer(double offset);
  bool produce(std::span<float> chunk);

  const std::shared_ptr<AudioRingBuffer> ring_;
  SteeringResampler steering_;
  std::int64_t block_ = 0;
  std::int64_t lateness_ = 0;  // extra priming for a writer seen to be late by more than a block
  std::int64_t dryBlock_ = 0;  // the block size when the side last ran dry
  std::int64_t dryTicks_ = 0;  // ticks since then
  bool lateBlockCounted_ = false;
  bool writerRestarted_ = false;  // silent for a restart of the writer, not for a late block
  std::int64_t ringAfterLastTick_ = 0;
  std::int64_t fill_ = 0;
  std::int64_t target_ = 0;
  bool running_ = false;
  bool startedOnce_ = false;
  DriftController controller_;
};

}  // namespace vellumor
