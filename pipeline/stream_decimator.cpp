/*
 * Checks a mixed chunk's format, filters its two planes separately into scratch planes, then
 * converts and interleaves them into one buffer that the returned span views. The buffers belong
 * to the object and are reused, so a later call overwrites what an earlier span shows.
 */
#include "pipeline/stream_decimator.h"

#include "pipeline/ring_sample_format.h"
#include "pipeline/vector_clones.h"
#include "platform/audio/sample_io.h"

namespace vellumor {

namespace {

// The 3:1 decimation of one chunk.
constexpr auto kChunkOutputFrames = static_cast<std::size_t>(kChunkFrames / 3);

const platform::AudioFormat& mixedChunkFormat() {
  static const platform::AudioFormat format = platform::AudioFormat::standard(kRingSampleRate, 2);
  return format;
}

VELLUMOR_VECTOR_CLONES void interleaveToInt16(const float* left, const float* right,
                                              std::size_t frames, std::int16_t* output) {
  for (std::size_t f = 0; f < frames; ++f) {
    output[2 * f] = platform::floatToInt16(left[f]);
    output[2 * f + 1] = platform::floatToInt16(right[f]);
  }
}

}  // namespace

StreamDecimator::StreamDecimator() {
  for (auto& plane : filtered_) plane.resize(kChunkOutputFrames);
  frames_.resize(2 * kChunkOutputFrames);
}

std::span<const std::int16_t> StreamDecimator::process(const platform::PcmBuffer& chunk) {
  float* const* planes = chunk.floatChannelData();
  // Refused before either channel's decimator is touched, so such a chunk leaves the filters as
  // they were.
  if (!(chunk.format() == mixedChunkFormat()) || planes == nullptr) return {};
  const std::size_t frames = channels_[0].outputSamples(chunk.frameLength());
  // frames_ stays twice as long as each plane, so this one check covers all three buffers. They
  // never shrink, hence the trimmed span at the end.
  if (frames_.size() < 2 * frames) {
    for (auto& plane : filtered_) plane.resize(frames);
    frames_.resize(2 * frames);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    channels_[c].process(std::span(planes[c], chunk.frameLength()), filtered_[c]);
  }
  interleaveToInt16(filtered_[0].data(), filtered_[1].data(), frames, frames_.data());
  return std::span(frames_).first(2 * frames);
}

}  // namespace vellumor
