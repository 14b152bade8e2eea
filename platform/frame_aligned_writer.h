#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/process.h"

namespace vellumor::platform {

// Writes whole chunks of frames to a descriptor and keeps the stream frame-aligned across failed
// writes. Short writes are continued; a write that accepts nothing or fails drops the rest of the
// chunk, but the bytes that complete a torn frame are kept and written first with the next chunk,
// so a reader counting fixed-size frames never slips.
//
// Not thread-safe: one owner at a time (the drainer of a chunk output) calls write().
class FrameAlignedWriter {
 public:
  static constexpr std::size_t kMaxFrameBytes = 16;

  // `frameBytes` from 1 to kMaxFrameBytes.
  explicit FrameAlignedWriter(std::size_t frameBytes);

  // `chunk` holds whole frames.
  void write(ProcessServices& process, int fileDescriptor, std::span<const std::byte> chunk);

 private:
  bool finishTornFrame(ProcessServices& process, int fileDescriptor);

  std::size_t frameBytes_;
  std::array<std::byte, kMaxFrameBytes> tornFrameRest_{};
  std::size_t tornFrameRestSize_ = 0;
};

}  // namespace vellumor::platform
