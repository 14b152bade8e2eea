#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "recorder/recorder.h"

namespace vellumor {

namespace {

using platform::PcmBuffer;

float sampleAt(const PcmBuffer& buffer, std::uint32_t channel, std::uint32_t frame) {
  const auto* planes = buffer.floatChannelData();
  if (buffer.format().isInterleaved()) return planes[0][frame * buffer.stride() + channel];
  return planes[channel][frame];
}

// One sample per frame: the mean of the two channels of a stereo buffer, whichever its layout,
// else channel 0; silence when there is no channel.
std::vector<float> monoSamples(const PcmBuffer& buffer) {
  const std::uint32_t frames = buffer.frameLength();
  const std::uint32_t channels = buffer.format().channelCount();
  std::vector<float> samples(frames, 0.0f);
  if (channels == 0) return samples;
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    samples[frame] = channels == 2
                         ? (sampleAt(buffer, 0, frame) + sampleAt(buffer, 1, frame)) * 0.5f
                         : sampleAt(buffer, 0, frame);
  }
  return samples;
}

}  // namespace

// On the global user-interactive queue: only the copy out of the platform's buffer happens here;
// the reduction to one channel and the append run on bufferQueue.
void Recorder::didOutputSampleBuffer(platform::CaptureStream&, const platform::SampleBuffer& buffer,
                                     platform::StreamOutputType type) {
  if (type != platform::StreamOutputType::audio) return;
  if (!isRecording.load()) return;
  std::shared_ptr<const PcmBuffer> copy = createPCMBuffer(buffer);
  if (!copy) return;
  // The buffer carries no capture time: its first frame was captured a buffer's length ago.
  const double capturedAt =
      platform.system.hostTimeSeconds() - double(copy->frameLength()) / copy->format().sampleRate();
  bufferQueue->async([weakSelf = weak_from_this(), copy, capturedAt] {
    auto self = weakSelf.lock();
    if (!self || copy->floatChannelData() == nullptr) return;
    const auto samples = monoSamples(*copy);
    const auto count = static_cast<std::int64_t>(samples.size());
    self->systemAudioBuffer->write(samples, count);
    self->systemAudioBuffer->stamp(capturedAt, count);
  });
}

std::unique_ptr<PcmBuffer> Recorder::createPCMBuffer(const platform::SampleBuffer& sampleBuffer) {
  const auto& formatDescription = sampleBuffer.formatDescription();
  if (!formatDescription || !formatDescription->streamDescription) return nullptr;
  const auto format =
      platform::AudioFormat::fromStreamDescription(*formatDescription->streamDescription);
  if (!format) return nullptr;
  const std::int64_t frames = sampleBuffer.numSamples();
  if (frames < 0 || frames > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto pcm = PcmBuffer::create(*format, static_cast<std::uint32_t>(frames));
  if (!pcm) return nullptr;
  pcm->setFrameLength(pcm->frameCapacity());

  bool copied = false;
  const auto error = sampleBuffer.withAudioBufferList([&](const platform::AudioBufferList& source) {
    auto& destination = pcm->mutableAudioBufferList();
    if (destination.buffers.size() < source.buffers.size()) return;
    for (std::size_t index = 0; index < source.buffers.size(); ++index) {
      const auto& from = source.buffers[index];
      auto& to = destination.buffers[index];
      if (from.data == nullptr || to.data == nullptr) continue;
      std::memcpy(to.data, from.data, std::min(from.dataByteSize, to.dataByteSize));
    }
    copied = true;
  });
  if (error) {
    platform.process.writeStderrLine("Error converting buffer: " + error->description);
    return nullptr;
  }
  return copied ? std::move(pcm) : nullptr;
}

}  // namespace vellumor
