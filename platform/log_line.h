#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/process.h"

namespace vellumor::platform {

// The severity a log line carries as its prefix ("INFO: ..."). Control lines (READY, BACKEND, OK,
// ERR, results) are not log lines and carry none.
enum class LogLevel { debug, info, warning, error };

// "DEBUG", "INFO", "WARNING" or "ERROR".
std::string_view logLevelName(LogLevel level);

// Between the level's name and the text.
inline constexpr std::string_view kLogLevelSeparator = ": ";

// Writes "<LEVEL>: " followed by `parts` as one standard-error line. The line is assembled in a
// stack buffer, so a caller that brings its text without allocating (literals, stack-built lines)
// allocates nothing here either; only a line longer than that buffer is assembled on the heap.
void writeLogLine(ProcessServices& process, LogLevel level,
                  std::initializer_list<std::string_view> parts);

}  // namespace vellumor::platform
