/*
 * Builds a recorder with its rings, queues, readers and output writer wired together but idle;
 * capture and the mixing timer are started by other methods.
 */
#include "recorder/recorder.h"

#include "capture/system/core_audio_tap_capture.h"
#include "pipeline/ring_sample_format.h"

namespace vellumor {

namespace {
constexpr const char* kBufferQueueLabel = "audio.interleave";
constexpr const char* kTimerQueueLabel = "audio.timer";

// One tick's chunk in the streaming format: 320 frames, 1280 bytes.
std::size_t outputChunkBytes(const platform::AudioFormat& format) {
  // Multiplies before dividing, and the cast drops any fraction: 960 ring frames * 16000 / 48000 =
  // 320.
  const auto frames = std::size_t(double(kChunkFrames) * format.sampleRate() / kRingSampleRate);
  // Interleaved stereo int16 takes 4 bytes per frame, so 320 frames give 1280.
  return frames * format.bytesPerFrame();
}
}  // namespace

std::shared_ptr<Recorder> Recorder::make(const platform::Platform& services,
                                         const RecordingOptions& options) {
  // The constructor is private, so make_shared cannot reach it; shared ownership is required
  // because the callbacks use weak_from_this().
  return std::shared_ptr<Recorder>(new Recorder(services, options));
}

// Members initialize in header declaration order: streamingFormat must precede stdoutWriter, the
// rings and bufferQueue their users, and systemSpeechThreshold echoCanceller.
Recorder::Recorder(const platform::Platform& services, const RecordingOptions& options)
    : platform(services),
      engine(services.audioEngines.makeEngine()),
      streamingFormat(platform::SampleType::int16, 16000.0, 2, true),
      stdoutWriter(services.process.openChunkOutput(stdoutFD, streamingFormat.bytesPerFrame(),
                                                    outputChunkBytes(streamingFormat))),
      micProcessingFormat(platform::SampleType::float32, kRingSampleRate, 1, true),
      systemAudioBuffer(std::make_shared<AudioRingBuffer>(kRingCapacity)),
      micAudioBuffer(std::make_shared<AudioRingBuffer>(kRingCapacity)),
      bufferQueue(services.dispatch.makeSerialQueue(kBufferQueueLabel)),
      micRingWriter(StagedRingWriter::make(micAudioBuffer, bufferQueue)),
      timerQueue(services.dispatch.makeSerialQueue(kTimerQueueLabel,
                                                   platform::QualityOfService::userInteractive)),
      systemReader(systemAudioBuffer),
      micReader(micAudioBuffer),
      echoCanceller(options.echoCancellation
                        ? std::make_unique<EchoCancelStage>(systemSpeechThreshold)
                        : nullptr) {}

// Defined here because destroying coreAudioTap needs the complete CoreAudioTapCapture, which the
// header only forward-declares.
Recorder::~Recorder() = default;

}  // namespace vellumor
