#pragma once

#include <cstddef>
#include <span>

#include "platform/queued_chunk_output.h"
#include "platform/sim/sim_process.h"

namespace vellumor::sim {

// A chunk output whose drainer is the simulated pipe: a chunk is written as soon as the pipe has
// room for it, which is at once while the reader reads; while it pauses, chunks wait in the queue
// (the oldest dropped once it is full) until SimProcess resumes the reading and drains them here.
class SimChunkOutput final : public platform::ChunkOutput {
 public:
  SimChunkOutput(SimProcess& process, int fileDescriptor, std::size_t frameBytes,
                 std::size_t chunkBytes);
  ~SimChunkOutput() override;
  SimChunkOutput(const SimChunkOutput&) = delete;
  SimChunkOutput& operator=(const SimChunkOutput&) = delete;

  void writeChunk(std::span<const std::byte> chunk) override;
  std::uint64_t takeStallDrops() override { return queued_.takeStallDrops(); }

  // Writes the queued chunks the pipe has room for.
  void drain();

 private:
  SimProcess& process_;
  const std::size_t chunkBytes_;
  platform::QueuedChunkOutput queued_;
};

}  // namespace vellumor::sim
