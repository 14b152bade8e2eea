#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/process.h"
#include "platform/queued_chunk_output.h"

namespace vellumor::platform::posix {

// A chunk output whose maker never waits for the reader of the descriptor, so that a host that
// stops reading stalls neither the audio nor a stop. While the reader keeps up, the maker writes
// each chunk itself, in a write that finds room and so cannot wait: no thread is woken for it.
// Once the pipe is full, chunks queue for a thread of the output's own, the only one that waits
// for the reader, until it has written them all; then the maker writes again.
// Threads: as ChunkOutput; queue() from any.
class ThreadedChunkOutput final : public ChunkOutput {
 public:
  ThreadedChunkOutput(ProcessServices& process, int fileDescriptor, std::size_t frameBytes,
                      std::size_t chunkBytes);
  // The thread ends once it is done with the write it may be waiting in.
  ~ThreadedChunkOutput() override;

  void writeChunk(std::span<const std::byte> chunk) override;
  std::uint64_t takeStallDrops() override;

  // The queue, for a caller that waits until it is written (it may outlive this object).
  std::weak_ptr<const QueuedChunkOutput> queue() const { return queued_; }

 private:
  const int fileDescriptor_;
  const std::shared_ptr<QueuedChunkOutput> queued_;
  const std::shared_ptr<std::atomic<bool>> closed_;
};

// Returns once every chunk queued in `queue` before the call has been written or dropped, or once
// `deadline` has passed.
void waitUntilWritten(const QueuedChunkOutput& queue,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace vellumor::platform::posix
