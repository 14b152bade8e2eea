#pragma once

#include <cstddef>
#include <string_view>

namespace vellumor::platform::posix {

// Standard error belongs to the whole process, and no audio, timer or client-library thread may
// ever wait for a host that reads it slowly. While the pipe has room a line is written at once, in
// one write that cannot block; once it is full, lines queue in order for one writer thread, the
// only one that waits for the reader. Control lines (READY, BACKEND, OK, ERR, PERMISSION_RESULT,
// SYSTEM_AUDIO_DIAGNOSTIC) are always queued; log lines are dropped while the pipe stays full (or
// kMostQueuedLogBytes of queue space holds them), and one WARNING line in their place says how
// many went, once the reader takes lines again. Queued lines wait in space made once: handing a
// line over allocates nothing; a long line is split across that space, never cut short (short of
// about 80 KiB). A control line that finds no room there (the reader stopped with many or long
// control lines waiting) waits for room.
// Threads: any thread may call either function.
inline constexpr std::size_t kMostQueuedLogBytes = 64 * 1024;

// Queues `line` and a line feed, to leave in one piece.
void writeStandardErrorLine(std::string_view line);

// Returns once every line queued before the call has been written (or its write has failed).
void waitUntilStandardErrorWritten();

}  // namespace vellumor::platform::posix
