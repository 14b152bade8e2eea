/*
 * Cuts incoming float frames into equal blocks, reusing one buffer whose frame length doubles as
 * the write position. create() checks the format and sizes that buffer, and append() fills it. A
 * part-filled block stays for the next append().
 */
#include "platform/linux/input_tap_block_assembler.h"

#include <algorithm>

namespace vellumor::platform::pulse {

std::unique_ptr<InputTapBlockAssembler> InputTapBlockAssembler::create(const AudioFormat& format,
                                                                       std::uint32_t blockFrames) {
  if (format.sampleType() != SampleType::float32 || format.channelCount() == 0 ||
      blockFrames == 0) {
    return nullptr;
  }
  auto block = PcmBuffer::create(format, blockFrames);
  if (!block) return nullptr;
  return std::unique_ptr<InputTapBlockAssembler>(new InputTapBlockAssembler(std::move(block)));
}

InputTapBlockAssembler::InputTapBlockAssembler(std::unique_ptr<PcmBuffer> block)
    : block_(std::move(block)) {
  block_->setFrameLength(0);
}

void InputTapBlockAssembler::append(const float* samples, std::uint32_t frames,
                                    const BlockHandler& onBlock) {
  const std::uint32_t channels = block_->format().channelCount();
  const bool interleaved = block_->format().isInterleaved();
  float* const* planes = block_->floatChannelData();
  const std::uint32_t stride = block_->stride();
  while (frames > 0) {
    const std::uint32_t start = block_->frameLength();
    // With 960-frame blocks, 700 frames held and 500 arriving, 260 complete this block and 240
    // begin the next.
    const std::uint32_t count = std::min(frames, block_->frameCapacity() - start);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
      // Interleaved channels share plane 0, each starting at its own offset.
      float* destination = interleaved ? planes[0] + channel : planes[channel];
      for (std::uint32_t frame = 0; frame < count; ++frame) {
        destination[(start + frame) * stride] =
            samples ? samples[frame * channels + channel] : 0.0f;
      }
    }
    block_->setFrameLength(start + count);
    if (samples) samples += std::size_t{count} * channels;
    frames -= count;
    if (block_->frameLength() == block_->frameCapacity()) {
      onBlock(*block_);
      // Emptying a full block leaves room for the next pass: otherwise `count` would be 0 and the
      // loop would never end.
      block_->setFrameLength(0);
    }
  }
}

}  // namespace vellumor::platform::pulse
