/*
 * Lays out PCM planes either in one owned block of bytes or over a caller's buffer list. Both ways
 * fill `list_`, from which attachPlanes derives the typed channel pointers, so these must be
 * rebuilt whenever the list's pointers change. The frame length is kept twice, as a count and as
 * each plane's byte size, and setFrameLength updates both.
 */
#include "platform/audio/pcm_buffer.h"

#include <algorithm>
#include <limits>

namespace vellumor::platform {

namespace {

std::uint32_t channelsPerPlane(const AudioFormat& format) {
  return format.isInterleaved() ? format.channelCount() : 1u;
}

}  // namespace

PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {}

std::unique_ptr<PcmBuffer> PcmBuffer::create(const AudioFormat& format,
                                             std::uint32_t frameCapacity) {
  if (format.channelCount() == 0) return nullptr;
  // Each plane's byte size must fit the buffer list's 32-bit size field.
  const std::uint64_t planeBytes = std::uint64_t(frameCapacity) * format.bytesPerFrame();
  // Interleaved stereo float32 takes 8 bytes per frame, so 536870911 frames still fit and
  // 536870912 (exactly 2^32 bytes) are refused.
  if (planeBytes > std::numeric_limits<std::uint32_t>::max()) return nullptr;

  std::unique_ptr<PcmBuffer> buffer(new PcmBuffer(format, frameCapacity));
  // Sized in full before any plane pointer is taken, because a later resize could move the bytes
  // and leave the pointers dangling. The new bytes are zero, so the samples start silent.
  buffer->storage_.resize(std::size_t(planeBytes) * format.planeCount());
  for (std::uint32_t plane = 0; plane < format.planeCount(); ++plane) {
    buffer->list_.buffers.push_back(
        {channelsPerPlane(format), 0, buffer->storage_.data() + plane * planeBytes});
  }
  buffer->attachPlanes();
  return buffer;
}

std::unique_ptr<PcmBuffer> PcmBuffer::wrapNoCopy(const AudioFormat& format,
                                                 const AudioBufferList& list) {
  // The capacity of 0 is a placeholder that rewrap replaces with what the list holds.
  std::unique_ptr<PcmBuffer> buffer(new PcmBuffer(format, 0));
  if (!buffer->rewrap(list)) return nullptr;
  return buffer;
}

bool PcmBuffer::rewrap(const AudioBufferList& list) {
  if (!storage_.empty()) return false;
  // These checks guard the code below: zero channels would make the interleaved frame size 0 and
  // the remainder a division by zero, and an empty list has no front().
  if (format_.channelCount() == 0 || list.buffers.size() != format_.planeCount()) return false;
  const std::uint32_t byteSize = list.buffers.front().dataByteSize;
  for (const AudioBuffer& plane : list.buffers) {
    if (plane.numberChannels != channelsPerPlane(format_) || plane.dataByteSize != byteSize ||
        (plane.data == nullptr && byteSize != 0)) {
      return false;
    }
  }
  // A partial frame is refused: 10 bytes of interleaved stereo int16, at 4 bytes per frame, do not
  // divide evenly.
  if (byteSize % format_.bytesPerFrame() != 0) return false;

  const std::uint32_t frames = byteSize / format_.bytesPerFrame();
  // Members change only from here on, after the last check, so a refused list leaves the buffer
  // untouched. The capacity comes before setFrameLength, which clamps to it: 3840 bytes of
  // interleaved stereo float32 give 480 frames.
  frameCapacity_ = frames;
  list_ = list;
  attachPlanes();
  setFrameLength(frames);
  return true;
}

void PcmBuffer::attachPlanes() {
  // clear() keeps the vectors' storage, which lets a repeated rewrap with as many planes avoid
  // allocating.
  floatPlanes_.clear();
  int16Planes_.clear();
  for (const AudioBuffer& plane : list_.buffers) {
    if (format_.sampleType() == SampleType::float32) {
      floatPlanes_.push_back(static_cast<float*>(plane.data));
    } else {
      int16Planes_.push_back(static_cast<std::int16_t*>(plane.data));
    }
  }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) {
  frameLength_ = std::min(frames, frameCapacity_);
  for (AudioBuffer& plane : list_.buffers)
    plane.dataByteSize = frameLength_ * format_.bytesPerFrame();
}

float* const* PcmBuffer::floatChannelData() const {
  return floatPlanes_.empty() ? nullptr : floatPlanes_.data();
}

std::int16_t* const* PcmBuffer::int16ChannelData() const {
  return int16Planes_.empty() ? nullptr : int16Planes_.data();
}

std::uint32_t PcmBuffer::stride() const { return channelsPerPlane(format_); }

}  // namespace vellumor::platform
