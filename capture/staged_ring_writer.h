#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "pipeline/audio_ring_buffer.h"
#include "platform/dispatch.h"

namespace vellumor {

// Hands one capture side's samples from its capture thread to its ring, which belongs to the
// ring's queue, without allocating, locking or waiting: the samples go into a staging area made
// once (one producer, one consumer) and are moved into the ring as the queue's item, in place on
// the capture thread when the queue is idle (no hop, no wake-up), else by one item made once and
// queued only when none is pending already. So a block costs at most one hop, and blocks that
// come while the queue is busy share it. Samples that find the staging area full (the
// queue stalled for longer than it holds) are dropped. The end of a run (the device restarted)
// travels the same way, so the ring's mark lands exactly between the two runs' samples.
//
// Threads: write() and markRestart() from one capture thread at a time; the moves run on the
// ring's queue.
class StagedRingWriter final : public std::enable_shared_from_this<StagedRingWriter> {
 public:
  static std::shared_ptr<StagedRingWriter> make(std::shared_ptr<AudioRingBuffer> ring,
                                                std::shared_ptr<platform::Queue> queue);
  StagedRingWriter(const StagedRingWriter&) = delete;
  StagedRingWriter& operator=(const StagedRingWriter&) = delete;

  void write(std::span<const float> samples) {
    stage(samples.size(), [samples](std::size_t from, std::size_t count, float* into) {
      std::copy_n(samples.begin() + std::ptrdiff_t(from), count, into);
    });
  }

  // Stages `count` samples, the i-th being `sampleAt(i)`.
  template <class SampleAt>
  void write(std::size_t count, SampleAt sampleAt) {
    stage(count, [&sampleAt](std::size_t from, std::size_t pieceCount, float* into) {
      for (std::size_t index = 0; index < pieceCount; ++index) into[index] = sampleAt(from + index);
    });
  }

  // The next sample to be staged was captured at `hostSeconds`: the ring learns it with that
  // sample, for its reader to follow the device's clock. A time that is not finite is unknown.
  void stampNext(double hostSeconds) {
    if (!std::isfinite(hostSeconds)) return;
    stampSequence_.fetch_add(1);
    stampSeconds_.store(hostSeconds);
    stampAt_.store(staged_.load());
    stampSequence_.fetch_add(1);
  }

  // Ends the writer's run after every sample staged so far (its device restarted): the ring is
  // marked there when those samples reach it.
  void markRestart() {
    restartAt_.store(staged_.load());
    signal();
  }

  // How many samples the staging area holds: about 680 ms at 48 kHz.
  static constexpr std::size_t kCapacity = std::size_t{1} << 15;

 private:
  StagedRingWriter(std::shared_ptr<AudioRingBuffer> ring, std::shared_ptr<platform::Queue> queue);

  // Calls `piece(into, from, pieceCount)` for the at most two runs of the staging area that
  // `count` samples take from sample `begin` (counted like `staged_`) on: up to the area's end,
  // then from its start; `from` counts from the first of those samples.
  template <class Piece>
  void forEachPiece(std::uint64_t begin, std::size_t count, Piece piece) const {
    const std::size_t first = begin % kCapacity;
    const std::size_t head = std::min(count, kCapacity - first);
    piece(staging_.get() + first, std::size_t{0}, head);
    piece(staging_.get(), head, count - head);
  }

  // Stages up to `count` samples (as many as there is room for), copied by
  // `copyPiece(from, pieceCount, into)`.
  template <class CopyPiece>
  void stage(std::size_t count, CopyPiece copyPiece) {
    const std::uint64_t end = staged_.load();
    count = std::min<std::size_t>(count, kCapacity - (end - moved_.load()));
    forEachPiece(end, count, [&copyPiece](float* into, std::size_t from, std::size_t pieceCount) {
      copyPiece(from, pieceCount, into);
    });
    staged_.store(end + count);
    if (count > 0) signal();
  }

  void signal();
  void runQueuedMove();
  void moveStagedIntoRing();
  void moveIntoRing(std::uint64_t begin, std::uint64_t end);
  void passStamp(std::uint64_t end);

  static constexpr std::uint64_t kNoRestart = ~std::uint64_t{0};

  const std::shared_ptr<AudioRingBuffer> ring_;
  const std::shared_ptr<platform::Queue> queue_;
  const std::unique_ptr<float[]> staging_;
  const platform::Task moveInPlace_;
  const platform::Task queuedMove_;
  // Counts of samples ever staged and ever moved; sequentially consistent, so a move that clears
  // `pending_` always sees what a write staged before finding it set.
  std::atomic<std::uint64_t> staged_ = 0;
  std::atomic<std::uint64_t> moved_ = 0;
  std::atomic<bool> pending_ = false;
  // Where the writer's run ended, counted like `staged_`, until the mark is passed to the ring.
  std::atomic<std::uint64_t> restartAt_ = kNoRestart;
  // The latest stamp, written as a sequence lock: odd while the writer changes it.
  std::atomic<std::uint64_t> stampSequence_ = 0;
  std::atomic<double> stampSeconds_ = 0.0;
  std::atomic<std::uint64_t> stampAt_ = 0;
  std::uint64_t stampPassed_ = 0;  // the sequence of the stamp last passed on, on the queue
  // Keeps the writer alive while its move is queued; set by the writer that queued it.
  std::shared_ptr<StagedRingWriter> keptForMove_;
};

}  // namespace vellumor
