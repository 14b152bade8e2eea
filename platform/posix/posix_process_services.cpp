#include "platform/posix/posix_process_services.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/posix/interrupt_relay.h"
#include "platform/posix/output_write.h"

namespace vellumor::platform::posix {
namespace {

// Standard error belongs to the whole process, so one lock serves every writer of lines. A line
// normally leaves in one write; should the descriptor take only part of it, the rest follows
// before any other line can start.
std::mutex& stderrLineMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

PosixProcessServices::PosixProcessServices(std::shared_ptr<Queue> mainQueue)
    : mainQueue_(std::move(mainQueue)) {}

void PosixProcessServices::writeStderrLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::lock_guard lock(stderrLineMutex());
  static_cast<void>(
      writeAll(STDERR_FILENO, reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

WriteOutcome PosixProcessServices::write(int fileDescriptor, const std::byte* data,
                                         std::size_t size) {
  return writeOnce(fileDescriptor, data, size);
}

void PosixProcessServices::exit(int status) {
  // No static destructor or exit handler may run while other threads still work with them.
  ::_exit(status);
}

void PosixProcessServices::handleInterrupts(Task onMainQueue) {
  relayInterruptsTo(mainQueue_, std::move(onMainQueue));
}

}  // namespace vellumor::platform::posix
