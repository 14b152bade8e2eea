/*
 * Moves PCM frames between a buffer of either sample type and layout and a flat run of interleaved
 * floats. Both directions first reduce a channel to a plane, an offset and a stride, then run one
 * templated loop over it, so layout is settled once per channel and the sample type only picks the
 * conversion. Frame counts are not checked against the buffers here, so callers must keep them in
 * range.
 */
#include "platform/audio/sample_io.h"

namespace vellumor::platform {

namespace {

// 2^15, so the division is exact in float: -32768 becomes -1.0, while 32767 stays one step short
// of 1.0.
constexpr float kInt16Scale = 32768.0f;

// Where one channel's samples live: the plane holding it, its first sample and the frame step.
struct ChannelSpan {
  std::uint32_t plane;
  std::uint32_t offset;
  std::uint32_t stride;
};

ChannelSpan spanOf(const PcmBuffer& buffer, std::uint32_t channel) {
  // Interleaved channel 1 starts at sample 1 of plane 0 and steps by the buffer's stride; planar
  // channel 1 is {1, 0, 1}.
  if (buffer.format().isInterleaved()) return {0, channel, buffer.stride()};
  return {channel, 0, 1};
}

std::uint32_t sourceChannel(std::uint32_t outputChannel, std::uint32_t inputChannels,
                            std::uint32_t outputChannels) {
  // The result can lie past the last input channel: with 2 inputs and 3 outputs, output 2 yields
  // 2, and the caller has to test for that.
  if (outputChannels == 1 || inputChannels == 1) return 0;
  return outputChannel;
}

template <typename Sample, typename Convert>
void gather(Sample* const* planes, const ChannelSpan& span, std::uint32_t frames,
            std::uint32_t outputStride, float* out, Convert convert) {
  const Sample* in = planes[span.plane] + span.offset;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    // Widened before multiplying, so the index of a long buffer does not wrap at 32 bits.
    out[std::size_t(frame) * outputStride] = convert(in[std::size_t(frame) * span.stride]);
  }
}

template <typename Sample, typename Convert>
void scatter(const float* in, std::uint32_t inputStride, std::uint32_t frames,
             const ChannelSpan& span, Sample* const* planes, Convert convert) {
  Sample* out = planes[span.plane] + span.offset;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    out[std::size_t(frame) * span.stride] = convert(in[std::size_t(frame) * inputStride]);
  }
}

float identity(float sample) { return sample; }

}  // namespace

float int16ToFloat(std::int16_t sample) { return float(sample) / kInt16Scale; }

void appendMappedFrames(const PcmBuffer& input, std::uint32_t frames, std::uint32_t channelCount,
                        std::vector<float>& interleaved) {
  const std::size_t start = interleaved.size();
  // The zero fill is what makes unmapped channels silent. Resizing may also move the storage, so
  // pointers into it are taken only afterwards.
  interleaved.resize(start + std::size_t(frames) * channelCount, 0.0f);
  const std::uint32_t inputChannels = input.format().channelCount();
  for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
    const std::uint32_t source = sourceChannel(channel, inputChannels, channelCount);
    if (source >= inputChannels) continue;  // left silent
    float* out = interleaved.data() + start + channel;
    const ChannelSpan span = spanOf(input, source);
    if (input.format().sampleType() == SampleType::float32) {
      gather(input.floatChannelData(), span, frames, channelCount, out, identity);
    } else {
      gather(input.int16ChannelData(), span, frames, channelCount, out, int16ToFloat);
    }
  }
}

void storeFrames(const float* interleaved, std::uint32_t frames, PcmBuffer& output,
                 std::uint32_t firstFrame) {
  const std::uint32_t channels = output.format().channelCount();
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    ChannelSpan span = spanOf(output, channel);
    // With a stride of 2, channel 1 written from frame 5 on starts at sample 1 + 5 * 2 = 11.
    span.offset += firstFrame * span.stride;
    if (output.format().sampleType() == SampleType::float32) {
      scatter(interleaved + channel, channels, frames, span, output.floatChannelData(), identity);
    } else {
      scatter(interleaved + channel, channels, frames, span, output.int16ChannelData(),
              floatToInt16);
    }
  }
}

}  // namespace vellumor::platform
