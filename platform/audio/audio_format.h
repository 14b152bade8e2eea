#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/audio_stream_description.h"

namespace vellumor::platform {

enum class SampleType { float32, int16 };

// An uncompressed PCM format: sample type, rate, channel count and layout.
class AudioFormat {
 public:
  // The common-format constructor.
  AudioFormat(SampleType sampleType, double sampleRate, std::uint32_t channelCount,
              bool interleaved);

  // 32-bit float, non-interleaved.
  static AudioFormat standard(double sampleRate, std::uint32_t channelCount);

  // None when the description is not linear PCM in float32 or int16, or is inconsistent.
  static std::optional<AudioFormat> fromStreamDescription(const AudioStreamBasicDescription& asbd);

  SampleType sampleType() const { return sampleType_; }
  double sampleRate() const { return sampleRate_; }
  std::uint32_t channelCount() const { return channelCount_; }
  bool isInterleaved() const { return interleaved_; }

  std::uint32_t bytesPerSample() const;
  // Bytes of one frame within one plane.
  std::uint32_t bytesPerFrame() const;
  // Number of planes in a buffer of this format: 1 when interleaved, else one per channel.
  std::uint32_t planeCount() const;

  AudioStreamBasicDescription streamDescription() const;

  // Human-readable, e.g. "2 ch, 48000 Hz, Float32, non-interleaved".
  std::string description() const;

  // Same sample type, rate, channel count and layout (a single channel has one layout).
  bool operator==(const AudioFormat& other) const;

 private:
  SampleType sampleType_;
  double sampleRate_;
  std::uint32_t channelCount_;
  bool interleaved_;
};

}  // namespace vellumor::platform
