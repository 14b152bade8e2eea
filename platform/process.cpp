#include "platform/process.h"

#include "platform/queued_chunk_output.h"

namespace vellumor::platform {

namespace {

// Drains its one-chunk queue as soon as the chunk is in: the caller writes it, and waits as long
// as the write does.
class ImmediateChunkOutput final : public ChunkOutput {
 public:
  ImmediateChunkOutput(ProcessServices& process, int fileDescriptor, std::size_t frameBytes,
                       std::size_t chunkBytes)
      : queued_(process, fileDescriptor, frameBytes, chunkBytes, 1) {}

  void writeChunk(std::span<const std::byte> chunk) override {
    queued_.writeChunk(chunk);
    while (queued_.writeOldest()) {
    }
  }
  std::uint64_t takeStallDrops() override { return 0; }

 private:
  QueuedChunkOutput queued_;
};

}  // namespace

std::unique_ptr<ChunkOutput> ProcessServices::openChunkOutput(int fileDescriptor,
                                                              std::size_t frameBytes,
                                                              std::size_t chunkBytes) {
  return std::make_unique<ImmediateChunkOutput>(*this, fileDescriptor, frameBytes, chunkBytes);
}

}  // namespace vellumor::platform
