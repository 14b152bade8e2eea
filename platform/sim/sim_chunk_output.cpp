#include "platform/sim/sim_chunk_output.h"

namespace vellumor::sim {

SimChunkOutput::SimChunkOutput(SimProcess& process, int fileDescriptor, std::size_t frameBytes,
                               std::size_t chunkBytes)
    : process_(process),
      chunkBytes_(chunkBytes),
      queued_(process, fileDescriptor, frameBytes, chunkBytes, platform::kChunkOutputQueuedChunks) {
  process_.attach(*this);
}

SimChunkOutput::~SimChunkOutput() { process_.detach(*this); }

void SimChunkOutput::writeChunk(std::span<const std::byte> chunk) {
  queued_.writeChunk(chunk);
  drain();
}

void SimChunkOutput::drain() {
  // A chunk is smaller than a pipe's atomic write: it goes in whole once there is room for it.
  while (process_.stdoutRoom() >= chunkBytes_ && queued_.writeOldest()) {
  }
}

}  // namespace vellumor::sim
