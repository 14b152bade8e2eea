#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/sim/scenario.h"
#include "platform/sim/scheduler.h"

namespace vellumor::sim {

class SimChunkOutput;

// A Linux pipe's default capacity; counted in bytes here, not in the pages a real pipe packs
// writes into (which hold 48 of the tool's chunks, not 51).
inline constexpr std::size_t kStdoutPipeBytes = 64 * 1024;

// Where the process's output goes: kept in memory, and handed to `sink` when one is set (then
// standard output is not kept).
struct ProcessOutput {
  std::string standardOutput;
  std::string standardError;
  std::function<void(int fileDescriptor, std::string_view bytes)> sink;

  void append(int fileDescriptor, std::string_view bytes);
};

// Output, ending and SIGINT of the simulated process. A write to standard output after the reader
// has gone kills the process with SIGPIPE, or fails with EPIPE when the scenario ignores SIGPIPE.
// While the reader pauses, standard output's pipe fills up: a write takes what fits, and a stream
// output's chunks wait in its queue, as they wait for a drainer thread on a real system, until
// reading resumes.
class SimProcess final : public platform::ProcessServices {
 public:
  SimProcess(Scheduler& scheduler, const Scenario& scenario, ProcessOutput& output,
             std::shared_ptr<platform::Queue> mainQueue);

  void writeStderrLine(std::string_view line) override;
  platform::WriteOutcome write(int fileDescriptor, const std::byte* data,
                               std::size_t size) override;
  std::unique_ptr<platform::ChunkOutput> openChunkOutput(int fileDescriptor, std::size_t frameBytes,
                                                         std::size_t chunkBytes) override;
  [[noreturn]] void exit(int status) override;
  void handleInterrupts(platform::Task onMainQueue) override;

  // One SIGINT arrives: handled on the main queue if a handler is installed, else it kills.
  void deliverInterrupt();

  // The reader of standard output reads again: what the pipe holds, then what chunk outputs have
  // queued.
  void resumeStdoutReading();
  // Bytes standard output takes now without waiting: unbounded while its reader reads.
  std::size_t stdoutRoom() const;
  // Chunk outputs made here tell of their coming and going.
  void attach(SimChunkOutput& stream) { streams_.push_back(&stream); }
  void detach(SimChunkOutput& stream);

 private:
  bool stdoutReaderPaused() const;

  Scheduler& scheduler_;
  const Scenario& scenario_;
  ProcessOutput& output_;
  std::shared_ptr<platform::Queue> mainQueue_;
  std::string unreadStdout_;  // in the pipe while its reader pauses
  // Before the interrupt handler, which may own the recorder and with it a chunk output that
  // detaches itself when destroyed.
  std::vector<SimChunkOutput*> streams_;
  platform::Task interruptHandler_;
  bool announcingInterruptSent_ = false;
};

}  // namespace vellumor::sim
