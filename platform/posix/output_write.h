#pragma once

#include <cstddef>

#include "platform/process.h"

namespace vellumor::platform::posix {

// One write(2) on `fileDescriptor`, retried while it is interrupted by a signal and, when the
// descriptor is non-blocking and full, after poll() reports it writable again. May be short.
WriteOutcome writeOnce(int fileDescriptor, const std::byte* data, std::size_t size);

// True when `size` bytes can be written to `fileDescriptor` without waiting (or the write would
// fail at once); false when its reader has let it fill up.
bool hasRoom(int fileDescriptor, std::size_t size);

// Writes all of `size` bytes unless a write fails or accepts nothing; returns false then.
bool writeAll(int fileDescriptor, const std::byte* data, std::size_t size);

}  // namespace vellumor::platform::posix
