#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/input_supply.h"

namespace vellumor::platform::test {

// A buffer in `format` whose channel c carries `signal(frame, c)`, in the format's sample type.
template <typename Signal>
std::unique_ptr<PcmBuffer> makeBuffer(const AudioFormat& format, std::uint32_t frames,
                                      Signal signal) {
  auto buffer = PcmBuffer::create(format, frames);
  const std::uint32_t stride = buffer->stride();
  for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
    const std::uint32_t plane = format.isInterleaved() ? 0 : c;
    const std::uint32_t offset = format.isInterleaved() ? c : 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
      const float value = signal(f, c);
      if (format.sampleType() == SampleType::float32) {
        buffer->floatChannelData()[plane][f * stride + offset] = value;
      } else {
        buffer->int16ChannelData()[plane][f * stride + offset] =
            std::int16_t(std::lround(value * 32767.0f));
      }
    }
  }
  buffer->setFrameLength(frames);
  return buffer;
}

// Sample of channel c at frame f of any buffer, as a float (int16 scaled by 1/32768).
inline float sampleAt(const PcmBuffer& buffer, std::uint32_t f, std::uint32_t c) {
  const bool interleaved = buffer.format().isInterleaved();
  const std::uint32_t plane = interleaved ? 0 : c;
  const std::size_t index = std::size_t(f) * buffer.stride() + (interleaved ? c : 0);
  if (buffer.format().sampleType() == SampleType::float32) {
    return buffer.floatChannelData()[plane][index];
  }
  return float(buffer.int16ChannelData()[plane][index]) / 32768.0f;
}

// Hands its buffer over once (then answers `after`) and counts the requests.
class OnceSupply {
 public:
  explicit OnceSupply(const PcmBuffer* buffer,
                      ConverterInputStatus after = ConverterInputStatus::noDataNow)
      : inner_(handOverOnce(*buffer, after)) {}
  ConverterInputBlock block() {
    return [this](std::uint32_t framesWanted, ConverterInputStatus& status) {
      ++calls;
      return inner_(framesWanted, status);
    };
  }
  int calls = 0;

 private:
  ConverterInputBlock inner_;
};

}  // namespace vellumor::platform::test
