/*
 * Builds a log line from a level name, a separator and the caller's parts, then hands it to the
 * process services in a single call. The total length is measured first, and that decides whether
 * the text is assembled on the stack or in a heap string.
 */
#include "platform/log_line.h"

#include <array>
#include <cstddef>
#include <string>

namespace vellumor::platform {

namespace {

// Longer than any line the tool writes in its steady state.
constexpr std::size_t kStackLineCapacity = 512;

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "ERROR";
}

void writeLogLine(ProcessServices& process, LogLevel level,
                  std::initializer_list<std::string_view> parts) {
  const std::string_view name = logLevelName(level);
  std::size_t length = name.size() + kLogLevelSeparator.size();
  for (const std::string_view part : parts) length += part.size();

  // With "INFO" and ": " taking 6 bytes, 506 bytes of parts still fit the stack buffer, and 507 go
  // to the heap.
  if (length > kStackLineCapacity) {
    std::string line;
    line.reserve(length);
    line.append(name).append(kLogLevelSeparator);
    for (const std::string_view part : parts) line.append(part);
    process.writeStderrLine(line);
    return;
  }
  // Left uninitialized and without a terminator; only the first `used` bytes are passed on.
  std::array<char, kStackLineCapacity> buffer;
  std::size_t used = name.copy(buffer.data(), name.size());
  used += kLogLevelSeparator.copy(buffer.data() + used, kLogLevelSeparator.size());
  for (const std::string_view part : parts) used += part.copy(buffer.data() + used, part.size());
  process.writeStderrLine(std::string_view(buffer.data(), used));
}

}  // namespace vellumor::platform
