// The recorder's 20 ms clock: one chunk from each ring per tick, the speech gate on the microphone,
// and the mixed stereo chunk handed to the encoder.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pipeline/chunk_levels.h"
#include "pipeline/report_lines.h"
#include "pipeline/speech_gate.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

constexpr std::int64_t kChunkFrames = 960;  // 20 ms at 48000 Hz
constexpr double kChunkSampleRate = 48000.0;
constexpr double kMillisecondsToSamples = kChunkSampleRate / 1000.0;
constexpr auto kTickPeriod = std::chrono::milliseconds(20);
constexpr auto kTickLeeway = std::chrono::milliseconds(1);
constexpr const char* kTimerQueueLabel = "audio.timer";

// Left plane: system audio; right plane: microphone. None when the platform cannot provide it.
std::unique_ptr<platform::PcmBuffer> makeMixedChunk() {
  auto chunk = platform::PcmBuffer::create(platform::AudioFormat::standard(kChunkSampleRate, 2),
                                           static_cast<std::uint32_t>(kChunkFrames));
  if (!chunk) {
    return nullptr;
  }
  chunk->setFrameLength(static_cast<std::uint32_t>(kChunkFrames));
  float* const* planes = chunk->floatChannelData();
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr) {
    return nullptr;
  }
  return chunk;
}

SteeringReport steeringOf(const SteeredRingReader& reader) {
  return {reader.clockOffsetPpm(), reader.fill() / kMillisecondsToSamples,
          double(reader.targetFill()) / kMillisecondsToSamples};
}

}  // namespace

void Recorder::startProcessingTimer() {
  auto timerQueue = platform.dispatch.makeSerialQueue(kTimerQueueLabel,
                                                      platform::QualityOfService::userInteractive);
  auto timer = platform.dispatch.makeTimer(std::move(timerQueue));
  timer->schedule(platform::Duration::zero(), kTickPeriod, kTickLeeway);
  // Weak: the timer must not keep the recorder alive; ticks after it is gone do nothing.
  timer->setEventHandler([weakSelf = weak_from_this()] {
    if (const auto self = weakSelf.lock()) {
      self->processAudioChunk();
    }
  });
  processingTimer = std::move(timer);
  processingTimer->resume();
}

// Runs on the timer queue only.
void Recorder::processAudioChunk() {
  if (!isRecording.load()) {
    return;
  }
  std::vector<float> systemSamples(kChunkFrames, 0.0f);
  std::vector<float> micSamples(kChunkFrames, 0.0f);
  std::int64_t systemAvailable = 0;
  std::int64_t micAvailable = 0;
  std::int64_t systemDropped = 0;
  std::int64_t micDropped = 0;
  SteeringReport systemSteering{};
  SteeringReport micSteering{};
  // One block, so no write lands between the counts and the reads.
  bufferQueue->sync([&] {
    systemAvailable = systemAudioBuffer->availableCount();
    micAvailable = micAudioBuffer->availableCount();
    systemDropped = systemReader.take(systemSamples);
    micDropped = micReader.take(micSamples);
    systemSteering = steeringOf(systemReader);
    micSteering = steeringOf(micReader);
  });
  if (systemDropped > 0) {
    platform.process.writeStderrLine(backlogDroppedLine("system audio", systemDropped));
  }
  if (micDropped > 0) {
    platform.process.writeStderrLine(backlogDroppedLine("microphone", micDropped));
  }

  ++chunkCounter;
  const bool reportTick = isReportTick(chunkCounter);
  if (reportTick) {
    platform.process.writeStderrLine(bufferLevelsLine(systemAvailable, peakLevel(systemSamples),
                                                      micAvailable, peakLevel(micSamples)));
    platform.process.writeStderrLine(steeringLine(systemSteering, micSteering));
  }

  const auto chunk = makeMixedChunk();
  if (!chunk) {
    return;
  }
  const float systemRms = rootMeanSquare(systemSamples);
  const float micRms = rootMeanSquare(micSamples);
  const GateDecision gate = decideSpeechGate(systemRms, systemSpeechThreshold, holdoverChunks,
                                             {systemActiveChunks, systemSilentChunks});

  const std::span left(chunk->floatChannelData()[0], kChunkFrames);
  const std::span right(chunk->floatChannelData()[1], kChunkFrames);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = systemSamples[i];
    right[i] = micSamples[i] * gate.gain;
  }

  if (reportTick) {
    platform.process.writeStderrLine(gateLine({peakLevel(left), peakLevel(right), systemRms, micRms,
                                               gate, systemActiveChunks, systemSilentChunks}));
  }
  streamBufferToStdout(*chunk);
}

}  // namespace vellumor
