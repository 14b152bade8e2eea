#include "platform/posix/threaded_chunk_output.h"

#include <thread>

#include "platform/posix/output_write.h"
#include "platform/posix/worker_thread.h"

namespace vellumor::platform::posix {

ThreadedChunkOutput::ThreadedChunkOutput(ProcessServices& process, int fileDescriptor,
                                         std::size_t frameBytes, std::size_t chunkBytes)
    : fileDescriptor_(fileDescriptor),
      queued_(std::make_shared<QueuedChunkOutput>(process, fileDescriptor, frameBytes, chunkBytes,
                                                  kChunkOutputQueuedChunks)),
      closed_(std::make_shared<std::atomic<bool>>(false)) {
  startWorkerThread("chunk-output", QualityOfService::userInitiated,
                    [queued = queued_, closed = closed_] {
                      while (!closed->load(std::memory_order_acquire)) {
                        queued->waitUntilQueued();
                        while (queued->writeOldest()) {
                        }
                      }
                    });
}

ThreadedChunkOutput::~ThreadedChunkOutput() {
  closed_->store(true, std::memory_order_release);
  queued_->writeChunk({});  // wakes the thread; an empty chunk writes nothing
}

void ThreadedChunkOutput::writeChunk(std::span<const std::byte> chunk) {
  // Written here only once every queued chunk is out: until the thread has written the last one it
  // took, the queue does not count as drained, so the two never write at the same time.
  if (queued_->drained() && hasRoom(fileDescriptor_, chunk.size())) {
    queued_->writeDirectly(chunk);
    return;
  }
  queued_->writeChunk(chunk);
}

std::uint64_t ThreadedChunkOutput::takeStallDrops() { return queued_->takeStallDrops(); }

void waitUntilWritten(const QueuedChunkOutput& queue,
                      std::chrono::steady_clock::time_point deadline) {
  const std::uint64_t queued = queue.queuedCount();
  // Only at the process's end: a short poll is simpler than a signal the drainer would owe every
  // chunk.
  while (queue.passedCount() < queued && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vellumor::platform::posix
