#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/chunk_output.h"
#include "platform/frame_aligned_writer.h"
#include "platform/output_chunk_queue.h"
#include "platform/process.h"

namespace vellumor::platform {

// The chunk output both platforms build on: chunks wait in a OutputChunkQueue, and whoever drains
// it (a thread of its own on a real system, the simulated pipe in simulation) writes them through
// the process's write(), frame-aligned. The drops of one stall are summed by the drainer and handed
// to the maker in one sum once the drainer has found the queue empty again.
//
// Threads: writeChunk() and takeStallDrops() from the maker's thread; the drainer's members from
// one drainer thread at a time; writtenCount() from any.
class QueuedChunkOutput final : public ChunkOutput {
 public:
  QueuedChunkOutput(ProcessServices& process, int fileDescriptor, std::size_t frameBytes,
                    std::size_t chunkBytes, std::size_t queuedChunks);

  void writeChunk(std::span<const std::byte> chunk) override;
  std::uint64_t takeStallDrops() override;

  // Maker, only while drained() holds: writes `chunk` at once, through the same frame-aligned
  // writer the drainer uses (which touches it only between taking a chunk and counting it passed).
  void writeDirectly(std::span<const std::byte> chunk);
  // Every chunk queued so far has been written or dropped.
  bool drained() const { return passedCount() == queuedCount(); }

  // Drainer: writes the oldest chunk still queued (waiting for the reader as write() does). False
  // when the queue was empty.
  bool writeOldest();
  // Drainer: returns once a chunk is queued that writeOldest() has not taken.
  void waitUntilQueued() const { queue_.waitUntilPushed(); }

  // Chunks handed over, and chunks written or dropped, so far.
  std::uint64_t queuedCount() const { return queue_.pushedCount(); }
  std::uint64_t passedCount() const { return passed_.load(std::memory_order_acquire); }

 private:
  ProcessServices& process_;
  const int fileDescriptor_;
  OutputChunkQueue queue_;
  FrameAlignedWriter writer_;     // drainer
  std::vector<std::byte> chunk_;  // drainer: the chunk being written
  std::uint64_t stallDrops_ = 0;  // drainer: dropped since the queue was last found empty
  std::atomic<std::uint64_t> passed_{0};
  std::atomic<std::uint64_t> finishedStallDrops_{0};
};

}  // namespace vellumor::platform
