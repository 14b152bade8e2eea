#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch.h"
#include "platform/process.h"
#include "platform/queued_chunk_output.h"

namespace vellumor::platform::posix {

// Standard error through the process's line writer, standard output through write(2) (stream
// outputs each through a thread of their own), the process's ending and its SIGINT handling. A
// failed output write other than a closed pipe is reported once per kind of failure with an ERROR
// line.
// Threads: any thread may call any member.
class PosixProcessServices final : public ProcessServices {
 public:
  explicit PosixProcessServices(std::shared_ptr<Queue> mainQueue);

  void writeStderrLine(std::string_view line) override;
  WriteOutcome write(int fileDescriptor, const std::byte* data, std::size_t size) override;
  std::unique_ptr<ChunkOutput> openChunkOutput(int fileDescriptor, std::size_t frameBytes,
                                               std::size_t chunkBytes) override;
  [[noreturn]] void exit(int status) override;
  void handleInterrupts(Task onMainQueue) override;

 private:
  void reportWriteFailure(int fileDescriptor, int errorNumber);

  std::shared_ptr<Queue> mainQueue_;
  std::mutex streamsLock_;
  std::vector<std::weak_ptr<const QueuedChunkOutput>> streams_;  // guarded by streamsLock_
  std::array<std::atomic<bool>, 256> reportedFailures_{};  // by errno; the last slot for the rest
};

}  // namespace vellumor::platform::posix
