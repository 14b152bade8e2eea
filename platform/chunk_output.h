#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellumor::platform {

// One stream of chunks (whole frames) leaving the process through a descriptor, in order, written
// so that the one thread that hands them over never waits for the reader: chunks queue for a
// drainer of their own, which alone waits on the descriptor. While the reader lags by more than
// the queue holds, the oldest queued chunks are dropped whole, so that what the reader gets once
// it reads again is the newest audio; a chunk is never cut, and the frames stay aligned across
// failed writes.
//
// Threads: both members from the one thread that makes the chunks.
// How many chunks wait for a reader that lags before the oldest are dropped: with a pipe's own
// 64 KiB, about two seconds of the tool's 1280-byte chunks, so a reader that only pauses loses
// none.
inline constexpr std::size_t kChunkOutputQueuedChunks = 50;

class ChunkOutput {
 public:
  virtual ~ChunkOutput() = default;

  // Queues `chunk` behind those before it and returns at once: never waits, locks or allocates.
  virtual void writeChunk(std::span<const std::byte> chunk) = 0;

  // Chunks dropped during the reader's last stall, handed over once, after the drainer has caught
  // up with the queue again; 0 otherwise.
  virtual std::uint64_t takeStallDrops() = 0;
};

}  // namespace vellumor::platform
