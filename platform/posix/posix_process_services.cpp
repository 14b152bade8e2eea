#include "platform/posix/posix_process_services.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "platform/log_line.h"
#include "platform/posix/interrupt_relay.h"
#include "platform/posix/output_write.h"
#include "platform/posix/standard_error.h"
#include "platform/posix/threaded_chunk_output.h"

namespace vellumor::platform::posix {

namespace {

constexpr auto kChunkOutputPatience = std::chrono::milliseconds(250);

}  // namespace

PosixProcessServices::PosixProcessServices(std::shared_ptr<Queue> mainQueue)
    : mainQueue_(std::move(mainQueue)) {}

void PosixProcessServices::writeStderrLine(std::string_view line) { writeStandardErrorLine(line); }

WriteOutcome PosixProcessServices::write(int fileDescriptor, const std::byte* data,
                                         std::size_t size) {
  const WriteOutcome outcome = writeOnce(fileDescriptor, data, size);
  // A closed pipe is the host going away, which the caller handles; any other failure drops what
  // it could not write, and the host should hear once of each kind.
  if (outcome.errorNumber != 0 && outcome.errorNumber != EPIPE) {
    reportWriteFailure(fileDescriptor, outcome.errorNumber);
  }
  return outcome;
}

std::unique_ptr<ChunkOutput> PosixProcessServices::openChunkOutput(int fileDescriptor,
                                                                   std::size_t frameBytes,
                                                                   std::size_t chunkBytes) {
  auto output =
      std::make_unique<ThreadedChunkOutput>(*this, fileDescriptor, frameBytes, chunkBytes);
  std::lock_guard lock(streamsLock_);
  streams_.push_back(output->queue());
  return output;
}

void PosixProcessServices::reportWriteFailure(int fileDescriptor, int errorNumber) {
  const std::size_t kind =
      std::min<std::size_t>(static_cast<std::size_t>(errorNumber), reportedFailures_.size() - 1);
  if (reportedFailures_[kind].exchange(true)) return;
  const std::string where = fileDescriptor == STDOUT_FILENO
                                ? std::string("standard output")
                                : "descriptor " + std::to_string(fileDescriptor);
  writeLogLine(*this, LogLevel::error,
               {"Cannot write to ", where, ": ", std::generic_category().message(errorNumber),
                "; what fails to be written is lost"});
}

void PosixProcessServices::exit(int status) {
  // The audio queued so far leaves first, unless its reader keeps it waiting: a host that does not
  // read must not hold up the end.
  const auto deadline = std::chrono::steady_clock::now() + kChunkOutputPatience;
  {
    std::lock_guard lock(streamsLock_);
    for (const auto& stream : streams_) {
      if (const auto queue = stream.lock()) waitUntilWritten(*queue, deadline);
    }
  }
  // The lines written so far, the last control line among them, leave before the process does.
  waitUntilStandardErrorWritten();
  // No static destructor or exit handler may run while other threads still work with them.
  ::_exit(status);
}

void PosixProcessServices::handleInterrupts(Task onMainQueue) {
  relayInterruptsTo(mainQueue_, std::move(onMainQueue));
}

}  // namespace vellumor::platform::posix
