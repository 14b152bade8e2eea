// Any 40 bytes as a stream description: a format comes back only when it is whole, and a buffer in
// it is as large as it claims.

#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"

namespace {

constexpr std::uint32_t kMostFrames = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vellumor::platform;
  vellumor::fuzz::FuzzInput input(data, size);
  const auto description = input.streamDescription<AudioStreamBasicDescription>();
  const auto frames = input.take<std::uint32_t>() % kMostFrames;
  const auto format = AudioFormat::fromStreamDescription(description);
  if (!format) return 0;
  // What the format says of itself must read back the same.
  if (AudioFormat::fromStreamDescription(format->streamDescription()) != format) std::abort();
  (void)format->description();
  const auto buffer = PcmBuffer::create(*format, frames);
  if (!buffer) return 0;
  buffer->setFrameLength(buffer->frameCapacity());
  for (const auto& plane : buffer->audioBufferList().buffers) {
    if (plane.data != nullptr) std::memset(plane.data, 0x7F, plane.dataByteSize);
  }
  return 0;
}
