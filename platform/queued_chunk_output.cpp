/*
 * Moves chunks from a bounded queue to a descriptor: writeChunk() only pushes, while the draining
 * side repeats writeOldest() until it returns false, the point where a stall's drops are handed
 * over.
 */
#include "platform/queued_chunk_output.h"

namespace vellumor::platform {

QueuedChunkOutput::QueuedChunkOutput(ProcessServices& process, int fileDescriptor,
                                     std::size_t frameBytes, std::size_t chunkBytes,
                                     std::size_t queuedChunks)
    : process_(process),
      fileDescriptor_(fileDescriptor),
      queue_(queuedChunks, chunkBytes),
      writer_(frameBytes),
      chunk_(queue_.slotBytes()) {}

void QueuedChunkOutput::writeChunk(std::span<const std::byte> chunk) { queue_.push(chunk); }

std::uint64_t QueuedChunkOutput::takeStallDrops() {
  // The plain load spares the usual case, no drops, an atomic exchange.
  if (finishedStallDrops_.load(std::memory_order_relaxed) == 0) return 0;
  return finishedStallDrops_.exchange(0, std::memory_order_relaxed);
}

void QueuedChunkOutput::writeDirectly(std::span<const std::byte> chunk) {
  writer_.write(process_, fileDescriptor_, chunk);
}

bool QueuedChunkOutput::writeOldest() {
  const OutputChunkQueue::Popped popped = queue_.pop(chunk_);
  // Drops add up across pops: 3 and then 2 are reported as one 5 once the queue is empty.
  stallDrops_ += popped.dropped;
  if (!popped.taken) {
    passed_.store(queue_.passedCount(), std::memory_order_release);
    // Caught up: the stall, if there was one, is over.
    if (stallDrops_ > 0) {
      finishedStallDrops_.fetch_add(stallDrops_, std::memory_order_relaxed);
      stallDrops_ = 0;
    }
    return false;
  }
  writer_.write(process_, fileDescriptor_, std::span(chunk_).first(popped.bytes));
  // Stored after the write, so a chunk still being written does not yet count as passed.
  passed_.store(queue_.passedCount(), std::memory_order_release);
  return true;
}

}  // namespace vellumor::platform
