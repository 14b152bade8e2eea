/*
 * Plays the operating system's part for the simulated process: its output, its exit and its
 * SIGINT. Written bytes pass through the limits the scenario sets on standard output and end up in
 * ProcessOutput, or in the simulated pipe while the reader pauses. When a pause ends,
 * resumeStdoutReading() empties the pipe first and then lets the registered chunk outputs drain.
 */
#include "platform/sim/sim_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/sim/sim_chunk_output.h"

namespace vellumor::sim {

void ProcessOutput::append(int fileDescriptor, std::string_view bytes) {
  // Standard error is kept even when a sink is set; standard output is kept only without one.
  if (fileDescriptor == 2) standardError.append(bytes);
  if (sink) {
    sink(fileDescriptor, bytes);
  } else if (fileDescriptor == 1) {
    standardOutput.append(bytes);
  }
}

SimProcess::SimProcess(Scheduler& scheduler, const Scenario& scenario, ProcessOutput& output,
                       std::shared_ptr<platform::Queue> mainQueue)
    : scheduler_(scheduler),
      scenario_(scenario),
      output_(output),
      mainQueue_(std::move(mainQueue)) {}

void SimProcess::writeStderrLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  output_.append(2, text);
  if (scenario_.interruptWhileAnnouncing && !announcingInterruptSent_) {
    // Set before delivery so that only the first line written brings a SIGINT.
    announcingInterruptSent_ = true;
    deliverInterrupt();
  }
}

platform::WriteOutcome SimProcess::write(int fileDescriptor, const std::byte* data,
                                         std::size_t size) {
  if (fileDescriptor != 1 && fileDescriptor != 2) return {0, EBADF};
  // Comes before the closed-reader check, so an empty write raises no SIGPIPE.
  if (size == 0) return {};
  std::size_t accepted = size;
  if (fileDescriptor == 1) {
    if (scenario_.stdoutClosedAt && scheduler_.now() >= *scenario_.stdoutClosedAt) {
      if (!scenario_.sigpipeIgnored) scheduler_.end({std::nullopt, SIGPIPE});
      return {0, EPIPE};
    }
    if (scenario_.stdoutMaxBytesPerWrite > 0) {
      accepted = std::min(accepted, scenario_.stdoutMaxBytesPerWrite);
    }
    if (stdoutReaderPaused()) {
      // With 60,000 of the 65,536 bytes unread, a write of 10,000 takes 5,536. A full pipe takes 0
      // and reports no error, so callers must look at the count.
      accepted = std::min(accepted, stdoutRoom());
      unreadStdout_.append(reinterpret_cast<const char*>(data), accepted);
      return {accepted, 0};
    }
  }
  output_.append(fileDescriptor, std::string_view(reinterpret_cast<const char*>(data), accepted));
  return {accepted, 0};
}

std::unique_ptr<platform::ChunkOutput> SimProcess::openChunkOutput(int fileDescriptor,
                                                                   std::size_t frameBytes,
                                                                   std::size_t chunkBytes) {
  return std::make_unique<SimChunkOutput>(*this, fileDescriptor, frameBytes, chunkBytes);
}

bool SimProcess::stdoutReaderPaused() const {
  const auto now = scheduler_.now();
  return std::any_of(scenario_.stdoutPauses.begin(), scenario_.stdoutPauses.end(),
                     [now](const Scenario::ReaderPause& pause) {
                       // The end is exclusive, so the resume event booked for exactly that moment
                       // finds this pause over. A pause without a length never ends.
                       return now >= pause.from &&
                              (!pause.length || now < pause.from + *pause.length);
                     });
}

std::size_t SimProcess::stdoutRoom() const {
  if (!stdoutReaderPaused()) return std::numeric_limits<std::size_t>::max();
  return kStdoutPipeBytes - std::min(unreadStdout_.size(), kStdoutPipeBytes);
}

void SimProcess::resumeStdoutReading() {
  // With pauses from 10 to 30 and from 20 to 50, the event at 30 stops here and the one at 50 does
  // the work.
  if (stdoutReaderPaused()) return;  // another pause goes on
  // The pipe's bytes were written before the chunks still queued, so they must go out first.
  output_.append(1, std::exchange(unreadStdout_, {}));
  for (SimChunkOutput* stream : streams_) stream->drain();
}

// The list holds bare pointers, so a stream has to be removed before it is destroyed.
void SimProcess::detach(SimChunkOutput& stream) { std::erase(streams_, &stream); }

void SimProcess::exit(int status) { scheduler_.end({status, std::nullopt}); }

void SimProcess::handleInterrupts(platform::Task onMainQueue) {
  interruptHandler_ = std::move(onMainQueue);
}

void SimProcess::deliverInterrupt() {
  // end() does not return, so the line below runs only with a handler installed.
  if (!interruptHandler_) scheduler_.end({std::nullopt, SIGINT});
  mainQueue_->async(interruptHandler_);
}

}  // namespace vellumor::sim
