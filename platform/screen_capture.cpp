/*
 * Holds one delivered audio buffer's planes and lends them out as a buffer list built afresh for
 * each call, or returns the stored error without calling the receiver.
 */
#include "platform/screen_capture.h"

namespace vellumor::platform {

SampleBuffer::SampleBuffer(std::optional<FormatDescription> formatDescription,
                           std::int64_t numSamples, std::vector<std::vector<std::byte>> planes,
                           std::uint32_t channelsPerPlane, std::optional<Error> bufferListError)
    : formatDescription_(std::move(formatDescription)),
      numSamples_(numSamples),
      planes_(std::move(planes)),
      channelsPerPlane_(channelsPerPlane),
      bufferListError_(std::move(bufferListError)) {}

std::optional<Error> SampleBuffer::withAudioBufferList(
    const std::function<void(const AudioBufferList&)>& access) const {
  if (bufferListError_) return bufferListError_;
  AudioBufferList list;
  for (const auto& plane : planes_) {
    // The list points into planes_ and copies no samples, so its pointers must not outlive this
    // object, and the receiver should only read through them.
    list.buffers.push_back(AudioBuffer{channelsPerPlane_, static_cast<std::uint32_t>(plane.size()),
                                       const_cast<std::byte*>(plane.data())});
  }
  access(list);
  return std::nullopt;
}

}  // namespace vellumor::platform
