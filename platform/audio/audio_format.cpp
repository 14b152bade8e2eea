/*
 * Converts between AudioFormat and the stream description, and derives sample, frame and plane
 * sizes from the four stored fields. Parsing accepts only descriptions that agree with those
 * derived sizes, so a parsed format written back by streamDescription gives the same byte counts.
 * Frame sizes are per plane throughout, which is why the interleaving flag enters nearly every
 * calculation.
 */
#include "platform/audio/audio_format.h"

#include <cmath>
#include <cstdint>

#include "platform/number_format.h"

namespace vellumor::platform {

namespace {

constexpr std::uint32_t kBigEndianFlag = 1u << 1;

// Exactly one of the float and signed flags must be set, with the matching width. Unsigned
// integers, 24-bit samples and 64-bit floats therefore give none.
std::optional<SampleType> sampleTypeOf(const AudioStreamBasicDescription& asbd) {
  const bool isFloat = (asbd.formatFlags & kAudioFormatFlagIsFloat) != 0;
  const bool isSigned = (asbd.formatFlags & kAudioFormatFlagIsSignedInteger) != 0;
  if (isFloat && !isSigned && asbd.bitsPerChannel == 32) return SampleType::float32;
  if (isSigned && !isFloat && asbd.bitsPerChannel == 16) return SampleType::int16;
  return std::nullopt;
}

}  // namespace

// Stores the values unchecked, so a format may hold zero channels or an unusable rate; code that
// divides by its sizes has to rule that out first.
AudioFormat::AudioFormat(SampleType sampleType, double sampleRate, std::uint32_t channelCount,
                         bool interleaved)
    : sampleType_(sampleType),
      sampleRate_(sampleRate),
      channelCount_(channelCount),
      interleaved_(interleaved) {}

AudioFormat AudioFormat::standard(double sampleRate, std::uint32_t channelCount) {
  return AudioFormat(SampleType::float32, sampleRate, channelCount, false);
}

std::optional<AudioFormat> AudioFormat::fromStreamDescription(
    const AudioStreamBasicDescription& asbd) {
  if (asbd.formatID != kAudioFormatLinearPCM) return std::nullopt;
  if ((asbd.formatFlags & kBigEndianFlag) != 0) return std::nullopt;
  // The finite test is needed besides the sign test, since NaN compares false with everything and
  // would pass `<= 0.0`.
  if (!std::isfinite(asbd.sampleRate) || asbd.sampleRate <= 0.0) return std::nullopt;
  if (asbd.channelsPerFrame == 0 || asbd.framesPerPacket != 1) return std::nullopt;
  const auto sampleType = sampleTypeOf(asbd);
  if (!sampleType) return std::nullopt;

  const bool interleaved = (asbd.formatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
  const AudioFormat format(*sampleType, asbd.sampleRate, asbd.channelsPerFrame, interleaved);
  // Samples must be packed: the declared frame size has to be exactly the samples it holds,
  // counted in 64 bits so that an absurd channel count cannot wrap around to a small size.
  const std::uint64_t packedFrameBytes =
      std::uint64_t{format.bytesPerSample()} * (interleaved ? asbd.channelsPerFrame : 1u);
  // Stereo int16 must declare 4 bytes per frame when interleaved (2 * 2) but 2 when not, as each
  // plane then holds one channel. With one frame per packet, the packet size must be the same
  // number.
  if (asbd.bytesPerFrame != packedFrameBytes || asbd.bytesPerPacket != asbd.bytesPerFrame) {
    return std::nullopt;
  }
  return format;
}

std::uint32_t AudioFormat::bytesPerSample() const {
  return sampleType_ == SampleType::float32 ? 4u : 2u;
}

// Interleaved stereo float32 gives 8 bytes; non-interleaved gives 4, however many channels there
// are.
std::uint32_t AudioFormat::bytesPerFrame() const {
  return bytesPerSample() * (interleaved_ ? channelCount_ : 1u);
}

std::uint32_t AudioFormat::planeCount() const { return interleaved_ ? 1u : channelCount_; }

AudioStreamBasicDescription AudioFormat::streamDescription() const {
  AudioStreamBasicDescription asbd;
  asbd.sampleRate = sampleRate_;
  asbd.formatID = kAudioFormatLinearPCM;
  asbd.formatFlags = kAudioFormatFlagIsPacked |
                     (sampleType_ == SampleType::float32 ? kAudioFormatFlagIsFloat
                                                         : kAudioFormatFlagIsSignedInteger);
  if (!interleaved_) asbd.formatFlags |= kAudioFormatFlagIsNonInterleaved;
  // Must stay the per-plane size, or fromStreamDescription would reject the result for
  // non-interleaved formats.
  asbd.bytesPerFrame = bytesPerFrame();
  asbd.bytesPerPacket = asbd.bytesPerFrame;
  asbd.framesPerPacket = 1;
  asbd.channelsPerFrame = channelCount_;
  asbd.bitsPerChannel = bytesPerSample() * 8;
  return asbd;
}

std::string AudioFormat::description() const {
  std::string rate = formatShortest(sampleRate_);
  // Whole rates read as "48000 Hz", without the trailing ".0".
  if (rate.ends_with(".0")) rate.resize(rate.size() - 2);
  return std::to_string(channelCount_) + " ch, " + rate + " Hz, " +
         (sampleType_ == SampleType::float32 ? "Float32" : "Int16") + ", " +
         (interleaved_ ? "interleaved" : "non-interleaved");
}

// With one channel both layouts have one plane and the same frame size, so the interleaving flag
// is ignored there. Rates are compared exactly, without a tolerance.
bool AudioFormat::operator==(const AudioFormat& other) const {
  const bool sameLayout = interleaved_ == other.interleaved_ || channelCount_ == 1;
  return sampleType_ == other.sampleType_ && sampleRate_ == other.sampleRate_ &&
         channelCount_ == other.channelCount_ && sameLayout;
}

}  // namespace vellumor::platform
