#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_format.h"
#include "platform/audio/audio_stream_description.h"

namespace vellumor::platform {

// A block of PCM frames in one format: a fixed frame capacity and a settable frame length.
// It either owns its planes or wraps a caller's buffer list without copying it.
class PcmBuffer {
 public:
  // None when the planes for `frameCapacity` frames cannot be sized.
  static std::unique_ptr<PcmBuffer> create(const AudioFormat& format, std::uint32_t frameCapacity);

  // Wraps `list` without copying; the caller keeps the memory alive for the buffer's life. The
  // frame capacity and length are what the list's byte sizes hold. None when the list does not fit
  // the format (plane count, channels per plane, or unequal plane sizes).
  static std::unique_ptr<PcmBuffer> wrapNoCopy(const AudioFormat& format,
                                               const AudioBufferList& list);

  // Points a buffer made by wrapNoCopy at `list` instead, without allocating once it has wrapped
  // as many planes before. False, leaving the buffer as it was, when the list does not fit the
  // format or the buffer owns its planes.
  bool rewrap(const AudioBufferList& list);

  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity. Keeps each plane's byte size in the buffer list in step.
  void setFrameLength(std::uint32_t frames);

  // One pointer per plane, or null when the format is not float32 (respectively int16).
  float* const* floatChannelData() const;
  std::int16_t* const* int16ChannelData() const;

  // Samples between consecutive frames of one channel within its plane.
  std::uint32_t stride() const;

  const AudioBufferList& audioBufferList() const { return list_; }
  AudioBufferList& mutableAudioBufferList() { return list_; }

 private:
  PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

  AudioFormat format_;
  std::uint32_t frameCapacity_;
  std::uint32_t frameLength_ = 0;
  void attachPlanes();

  std::vector<std::byte> storage_;  // empty when wrapping
  AudioBufferList list_;
  // Typed views of the planes in `list_`; only the one matching the sample type is filled.
  std::vector<float*> floatPlanes_;
  std::vector<std::int16_t*> int16Planes_;
};

}  // namespace vellumor::platform
