#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/staged_ring_writer.h"
#include "pipeline/audio_ring_buffer.h"
#include "pipeline/echo_cancel_stage.h"
#include "pipeline/mixer_tick_buffers.h"
#include "pipeline/steered_ring_reader.h"
#include "pipeline/stream_decimator.h"
#include "platform/audio/audio_converter.h"
#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/platform.h"
#include "recorder/recording_control.h"

namespace vellumor {

class CoreAudioTapCapture;

// A media time value: `value` / `timescale` seconds.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;
  std::int64_t epoch = 0;
};

// The recording orchestrator: microphone engine, system-audio source, the two rings and their
// queue, the mixing timer, the output decimator and the speech-gate counters.
//
// Each mutable field names the queue that owns it. Every operation is defined under recorder/, in
// a file named after it; docs/architecture.md maps them to their queues.
class Recorder final : public RecordingControl,
                       public platform::StreamOutput,
                       public std::enable_shared_from_this<Recorder> {
 public:
  // Allocates only: starts nothing, prints nothing, asks for no permission.
  static std::shared_ptr<Recorder> make(const platform::Platform& platform,
                                        const RecordingOptions& options = {});
  ~Recorder() override;

  // RecordingControl (recording_start.cpp, recording_stop.cpp).
  void start(StartCompletion completion) override;
  void stop(std::function<void()> completion) override;

  // The ScreenCaptureKit source (start_screen_capture_kit_audio.cpp, did_output_sample_buffer.cpp).
  void startScreenCaptureKitAudio(std::function<void(std::optional<platform::Error>)> completion);
  void didOutputSampleBuffer(platform::CaptureStream& stream, const platform::SampleBuffer& buffer,
                             platform::StreamOutputType type) override;
  std::unique_ptr<platform::PcmBuffer> createPCMBuffer(const platform::SampleBuffer& sampleBuffer);

  // The microphone side (install_mic_tap.cpp, recreate_audio_engine.cpp).
  void installMicTap(const platform::AudioFormat& format);
  void recreateAudioEngine();

  // The mixer and the encoder (process_audio_chunk.cpp, stream_buffer_to_stdout.cpp).
  void startProcessingTimer();
  void processAudioChunk();
  void streamBufferToStdout(const platform::PcmBuffer& buffer);

  const platform::Platform platform;

  // --- Fields; the comment after each names who touches it. ---

  // Set by the ScreenCaptureKit start off the main queue, cleared by stop on the main queue.
  std::shared_ptr<platform::CaptureStream> stream;  // guarded by streamLock
  std::mutex streamLock;
  std::unique_ptr<CoreAudioTapCapture> coreAudioTap;  // main queue
  std::shared_ptr<platform::AudioEngine> engine;      // main queue
  const std::int32_t stdoutFD = 1;
  const platform::AudioFormat streamingFormat;
  StreamDecimator streamDecimator;  // timer queue
  // Timer queue: the chunks queue there, and a drainer of the platform's waits for the reader.
  const std::unique_ptr<platform::ChunkOutput> stdoutWriter;
  // Microphone tap thread; reset on the main queue only after the engine's tap has stopped.
  std::unique_ptr<platform::AudioConverter> micConverter;
  const platform::AudioFormat micProcessingFormat;
  const std::shared_ptr<AudioRingBuffer> systemAudioBuffer;  // written and read on bufferQueue
  const std::shared_ptr<AudioRingBuffer> micAudioBuffer;     // written and read on bufferQueue
  const std::shared_ptr<platform::Queue> bufferQueue;        // "audio.interleave"
  // Microphone tap thread, one engine's tap at a time; the main queue ends a run with it once
  // that engine's tap has stopped.
  const std::shared_ptr<StagedRingWriter> micRingWriter;
  // "audio.timer": the processing timer's ticks, and with them the mixer and the encoder.
  const std::shared_ptr<platform::Queue> timerQueue;
  // The mixer's jitter-buffered, drift-steered readers of the two rings; used on bufferQueue.
  SteeredRingReader systemReader;
  SteeredRingReader micReader;
  // Timer queue; its sides are filled on bufferQueue inside the tick's sync block.
  MixerTickBuffers tick;
  std::unique_ptr<platform::TimerSource> processingTimer;  // main queue
  std::optional<MediaTime> startTime;                      // main queue
  std::int64_t chunkCounter = 0;                           // timer queue
  std::int64_t tapCallCounter = 0;      // microphone tap thread; reset like micConverter
  std::int64_t systemActiveChunks = 0;  // timer queue
  std::int64_t systemSilentChunks = 0;  // timer queue
  const std::int64_t holdoverChunks = 25;
  const float systemSpeechThreshold = 0.001f;
  // Timer queue; made with the recorder when echo cancellation is asked for, else null.
  const std::unique_ptr<EchoCancelStage> echoCanceller;
  std::atomic<bool> isRecording{false};
  std::optional<platform::NotificationCenter::Token> configChangeObserver;  // main queue
  // Main queue: set by the stop sequence, so that a start still waiting does not resume after it.
  bool stopHasRun = false;

  static constexpr std::int64_t kRingCapacity = 240000;

 private:
  Recorder(const platform::Platform& platform, const RecordingOptions& options);
};

}  // namespace vellumor
