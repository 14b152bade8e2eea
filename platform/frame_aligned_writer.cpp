#include "platform/frame_aligned_writer.h"

#include <algorithm>

#include "platform/broken_guarantee.h"

namespace vellumor::platform {

namespace {

// Continues short writes; stops at the first write that accepts nothing or fails. Returns the
// number of bytes that went out.
std::size_t writeUntilDoneOrFailed(ProcessServices& process, int fileDescriptor,
                                   std::span<const std::byte> bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const platform::WriteOutcome outcome =
        process.write(fileDescriptor, bytes.data() + offset, bytes.size() - offset);
    if (outcome.bytesWritten == 0) {
      break;
    }
    offset += outcome.bytesWritten;
  }
  return offset;
}

}  // namespace

FrameAlignedWriter::FrameAlignedWriter(std::size_t frameBytes) : frameBytes_(frameBytes) {
  if (frameBytes == 0 || frameBytes > kMaxFrameBytes) {
    stopOnBrokenGuarantee("FrameAlignedWriter", "frame size out of range");
  }
}

bool FrameAlignedWriter::finishTornFrame(ProcessServices& process, int fileDescriptor) {
  const std::size_t written = writeUntilDoneOrFailed(
      process, fileDescriptor, std::span(tornFrameRest_.data(), tornFrameRestSize_));
  std::copy(tornFrameRest_.begin() + static_cast<std::ptrdiff_t>(written),
            tornFrameRest_.begin() + static_cast<std::ptrdiff_t>(tornFrameRestSize_),
            tornFrameRest_.begin());
  tornFrameRestSize_ -= written;
  return tornFrameRestSize_ == 0;
}

void FrameAlignedWriter::write(ProcessServices& process, int fileDescriptor,
                               std::span<const std::byte> chunk) {
  // A chunk may only start on a frame boundary; while that cannot be reached it is dropped whole.
  if (!finishTornFrame(process, fileDescriptor)) {
    return;
  }
  const std::size_t written = writeUntilDoneOrFailed(process, fileDescriptor, chunk);
  const std::size_t tornBytes = written % frameBytes_;
  if (tornBytes != 0) {
    const std::size_t rest = std::min(frameBytes_ - tornBytes, chunk.size() - written);
    std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(written), rest, tornFrameRest_.begin());
    tornFrameRestSize_ = rest;
  }
}

}  // namespace vellumor::platform
