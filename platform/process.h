#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/chunk_output.h"
#include "platform/dispatch.h"

namespace vellumor::platform {

// What one write to an output descriptor achieved: `bytesWritten` > 0, or 0 with `errorNumber` set
// to the failure's errno (0 when the descriptor accepted nothing without an error).
struct WriteOutcome {
  std::size_t bytesWritten = 0;
  int errorNumber = 0;
};

// The process's own services: its two output streams, its ending and its interrupt signal.
class ProcessServices {
 public:
  virtual ~ProcessServices() = default;

  // Writes `line` followed by one line feed to standard error as a single write, so that lines
  // from several threads never interleave. The outcome is not reported.
  virtual void writeStderrLine(std::string_view line) = 0;

  // One write attempt on an output descriptor (standard output is 1). A write interrupted by a
  // signal is retried, and one that would block waits until the descriptor is writable; it may
  // still accept fewer bytes than given.
  virtual WriteOutcome write(int fileDescriptor, const std::byte* data, std::size_t size) = 0;

  // Opens the stream of chunks that leaves through `fileDescriptor`: chunks of whole `frameBytes`
  // frames (1 to 16 bytes), at most `chunkBytes` each. By default each chunk is written at once by
  // its caller, through write(): only for services whose writes never wait (test doubles).
  virtual std::unique_ptr<ChunkOutput> openChunkOutput(int fileDescriptor, std::size_t frameBytes,
                                                       std::size_t chunkBytes);

  // Ends the process with `status` at once, without running other threads' work or destructors.
  [[noreturn]] virtual void exit(int status) = 0;

  // Installs the SIGINT handling for the rest of the process's life: every delivery submits
  // `onMainQueue` to the main queue; nothing else is done in signal context.
  virtual void handleInterrupts(Task onMainQueue) = 0;
};

struct OperatingSystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const OperatingSystemVersion&) const = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual bool isOperatingSystemAtLeast(OperatingSystemVersion version) const = 0;

  // Seconds on the host's monotonic media clock.
  virtual double hostTimeSeconds() const = 0;

  // A fresh random UUID in its 36-character upper-case hyphenated text form.
  virtual std::string makeUuidString() = 0;
};

// The first system version that offers process taps: below it the ScreenCaptureKit backend is used.
inline constexpr OperatingSystemVersion kProcessTapMinimumVersion{14, 2, 0};

}  // namespace vellumor::platform
