#include "platform/posix/output_write.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace vellumor::platform::posix {
namespace {

// False when the descriptor cannot be waited on; the caller then reports the original error.
bool waitUntilWritable(int fileDescriptor) {
  pollfd watched{fileDescriptor, POLLOUT, 0};
  while (true) {
    if (poll(&watched, 1, -1) >= 0) return (watched.revents & POLLNVAL) == 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

WriteOutcome writeOnce(int fileDescriptor, const std::byte* data, std::size_t size) {
  while (true) {
    const ssize_t written = ::write(fileDescriptor, data, size);
    if (written >= 0) return WriteOutcome{static_cast<std::size_t>(written), 0};
    const int error = errno;
    if (error == EINTR) continue;
    // A host may hand us a non-blocking pipe; waiting here keeps the stream whole.
    if ((error == EAGAIN || error == EWOULDBLOCK) && waitUntilWritable(fileDescriptor)) continue;
    return WriteOutcome{0, error};
  }
}

bool writeAll(int fileDescriptor, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const WriteOutcome outcome = writeOnce(fileDescriptor, data, size);
    if (outcome.bytesWritten == 0) return false;
    data += outcome.bytesWritten;
    size -= outcome.bytesWritten;
  }
  return true;
}

// A pipe tells how much it holds: an empty one takes what it can hold, a busy one what leaves a
// page to spare for how it packs writes. Anything else is asked whether it takes data now.
bool hasRoom(int fileDescriptor, std::size_t size) {
  const int capacity = fcntl(fileDescriptor, F_GETPIPE_SZ);
  int unread = 0;
  if (capacity > 0 && ioctl(fileDescriptor, FIONREAD, &unread) == 0) {
    const auto free = static_cast<std::size_t>(capacity - unread);
    return unread == 0 ? size <= free : free >= size + PIPE_BUF;
  }
  pollfd watched{fileDescriptor, POLLOUT, 0};
  return poll(&watched, 1, 0) != 0;
}

}  // namespace vellumor::platform::posix
