#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/pcm_buffer.h"

namespace vellumor::platform::pulse {

// Serves the microphone's input tap: gathers interleaved float frames, as the server hands them
// over in pieces of any size, into blocks of the tap's fixed number of frames in the tap's format
// (float32, interleaved or one plane per channel). Not thread-safe: one caller at a time.
class InputTapBlockAssembler {
 public:
  using BlockHandler = std::function<void(const PcmBuffer& block)>;

  // None when `format` is not float32 with at least one channel, or the block cannot be sized.
  static std::unique_ptr<InputTapBlockAssembler> create(const AudioFormat& format,
                                                        std::uint32_t blockFrames);

  // Adds `frames` frames of the format's channel count; null `samples` adds silence. Every block
  // that fills is handed to `onBlock` (valid during the call) before the rest is gathered.
  void append(const float* samples, std::uint32_t frames, const BlockHandler& onBlock);

 private:
  explicit InputTapBlockAssembler(std::unique_ptr<PcmBuffer> block);
  std::unique_ptr<PcmBuffer> block_;
};

}  // namespace vellumor::platform::pulse
