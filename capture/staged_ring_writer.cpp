#include "capture/staged_ring_writer.h"

#include <utility>

namespace vellumor {

std::shared_ptr<StagedRingWriter> StagedRingWriter::make(std::shared_ptr<AudioRingBuffer> ring,
                                                         std::shared_ptr<platform::Queue> queue) {
  return std::shared_ptr<StagedRingWriter>(new StagedRingWriter(std::move(ring), std::move(queue)));
}

StagedRingWriter::StagedRingWriter(std::shared_ptr<AudioRingBuffer> ring,
                                   std::shared_ptr<platform::Queue> queue)
    : ring_(std::move(ring)),
      queue_(std::move(queue)),
      staging_(std::make_unique<float[]>(kCapacity)),
      // Each captures one pointer, so it is copied into the queue without an allocation.
      moveInPlace_([this] { moveStagedIntoRing(); }),
      queuedMove_([this] { runQueuedMove(); }) {}

void StagedRingWriter::signal() {
  // A pending move takes these samples too; an idle queue lets them move at once.
  if (!pending_.load() && queue_->runHereIfIdle(moveInPlace_)) return;
  if (pending_.exchange(true)) return;
  keptForMove_ = shared_from_this();
  queue_->async(queuedMove_);
}

void StagedRingWriter::runQueuedMove() {
  // Taken before `pending_` clears: the next writer to queue a move sets it again.
  const std::shared_ptr<StagedRingWriter> self = std::move(keptForMove_);
  pending_.store(false);
  moveStagedIntoRing();
}

void StagedRingWriter::moveStagedIntoRing() {
  std::uint64_t from = moved_.load();
  const std::uint64_t end = staged_.load();
  // A mark beyond `end` was set after the samples now loaded were staged: it moves next time.
  for (std::uint64_t restart = restartAt_.load(); restart >= from && restart <= end;) {
    moveIntoRing(from, restart);
    ring_->markRestart();
    from = restart;
    // On failure `restart` holds the newer mark the writer set meanwhile.
    if (restartAt_.compare_exchange_strong(restart, kNoRestart)) break;
  }
  moveIntoRing(from, end);
  moved_.store(end);
  passStamp(end);
}

// A stamp torn by a writer setting the next one, or whose sample has not moved yet, waits: the
// next move passes it or a later one.
void StagedRingWriter::passStamp(std::uint64_t end) {
  const std::uint64_t sequence = stampSequence_.load();
  if (sequence == stampPassed_ || sequence % 2 != 0) return;
  const double seconds = stampSeconds_.load();
  const std::uint64_t at = stampAt_.load();
  if (stampSequence_.load() != sequence || at >= end) return;
  ring_->stamp(seconds, std::int64_t(end - at));
  stampPassed_ = sequence;
}

void StagedRingWriter::moveIntoRing(std::uint64_t begin, std::uint64_t end) {
  forEachPiece(begin, std::size_t(end - begin),
               [this](const float* piece, std::size_t, std::size_t count) {
                 ring_->write(std::span(piece, count), static_cast<std::int64_t>(count));
               });
}

}  // namespace vellumor
