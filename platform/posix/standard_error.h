#pragma once

#include <string_view>

namespace vellumor::platform::posix {

// Standard error belongs to the whole process: one writer thread writes every line, so that no
// audio, timer or client-library thread ever waits for a host that reads slowly. Lines queue in
// order. Control lines (READY, BACKEND, OK, ERR, PERMISSION_RESULT, SYSTEM_AUDIO_DIAGNOSTIC) are
// always queued; log lines are dropped while the queue already holds kMostQueuedLogBytes of them,
// and one WARNING line in their place says how many went, once the reader takes lines again.
// Threads: any thread may call either function.
inline constexpr std::size_t kMostQueuedLogBytes = 4096;

// Queues `line` and a line feed, to leave in one piece.
void writeStandardErrorLine(std::string_view line);

// Returns once every line queued before the call has been written (or its write has failed).
void waitUntilStandardErrorWritten();

}  // namespace vellumor::platform::posix
