// The recorder's 20 ms clock: one chunk from each ring per tick, the speech gate on the microphone,
// and the mixed stereo chunk handed to the encoder.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "pipeline/chunk_levels.h"
#include "pipeline/report_lines.h"
#include "pipeline/ring_sample_format.h"
#include "pipeline/speech_gate.h"
#include "platform/log_line.h"
#include "platform/queue_ownership.h"
#include "recorder/recorder.h"

namespace vellumor {

using platform::LogLevel;
using platform::writeLogLine;

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(20);
constexpr auto kTickLeeway = std::chrono::milliseconds(1);

SteeringReport steeringOf(const SteeredRingReader& reader) {
  return {reader.clockOffsetPpm(), reader.fill() / kRingSamplesPerMillisecond,
          double(reader.targetFill()) / kRingSamplesPerMillisecond};
}

// On bufferQueue: this tick's samples of one side and the figures taken with them.
void readSide(MixerTickBuffers::Side& side, const AudioRingBuffer& ring, SteeredRingReader& reader,
              double nowSeconds) {
  side.available = ring.availableCount();
  side.dropped = reader.take(side.samples, nowSeconds);
  side.steering = steeringOf(reader);
  side.trim = reader.ratioOffset() - reader.clockOffsetPpm() * 1e-6;
}

}  // namespace

void Recorder::startProcessingTimer() {
  VELLUMOR_ASSERT_ON_QUEUE(*platform.dispatch.mainQueue());
  auto timer = platform.dispatch.makeTimer(timerQueue);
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

void Recorder::processAudioChunk() {
  VELLUMOR_ASSERT_ON_QUEUE(*timerQueue);
  if (!isRecording.load()) {
    return;
  }
  // One block, so no write lands between the counts and the reads. Captures only `this`, which
  // a task holds without allocating.
  bufferQueue->sync([this] {
    VELLUMOR_ASSERT_ON_QUEUE(*bufferQueue);
    // The host clock the writers stamp their capture times on.
    const double now = platform.system.hostTimeSeconds();
    readSide(tick.system, *systemAudioBuffer, systemReader, now);
    readSide(tick.mic, *micAudioBuffer, micReader, now);
  });
  const auto& system = tick.system;
  const auto& mic = tick.mic;
  if (system.dropped > 0) {
    writeLogLine(platform.process, LogLevel::warning,
                 {backlogDroppedLine(tick.line, "system audio", system.dropped)});
  }
  if (mic.dropped > 0) {
    writeLogLine(platform.process, LogLevel::warning,
                 {backlogDroppedLine(tick.line, "microphone", mic.dropped)});
  }

  ++chunkCounter;
  const bool reportTick = isReportTick(chunkCounter);
  if (reportTick) {
    writeLogLine(platform.process, LogLevel::debug,
                 {bufferLevelsLine(tick.line, system.available, peakLevel(system.samples),
                                   mic.available, peakLevel(mic.samples))});
    writeLogLine(platform.process, LogLevel::debug,
                 {steeringLine(tick.line, system.steering, mic.steering)});
  }

  if (!tick.mixedChunk) {
    return;
  }
  const float systemRms = rootMeanSquare(system.samples);
  const float micRms = rootMeanSquare(mic.samples);
  // With the echo cancelled the user is heard while the far side talks: the gate stays open.
  const GateDecision gate = echoCanceller
                                ? GateDecision{GateState::open, 1.0f}
                                : decideSpeechGate(systemRms, systemSpeechThreshold, holdoverChunks,
                                                   {systemActiveChunks, systemSilentChunks});
  if (echoCanceller)
    echoCanceller->process(system.samples, tick.mic.samples, mic.trim - system.trim);

  platform::PcmBuffer& chunk = *tick.mixedChunk;
  const std::span left(chunk.floatChannelData()[0], std::size_t(kChunkFrames));
  const std::span right(chunk.floatChannelData()[1], std::size_t(kChunkFrames));
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = system.samples[i];
    right[i] = mic.samples[i] * gate.gain;
  }

  if (reportTick) {
    writeLogLine(platform.process, LogLevel::debug,
                 {gateLine(tick.line, {peakLevel(left), peakLevel(right), systemRms, micRms, gate,
                                       systemActiveChunks, systemSilentChunks})});
    if (echoCanceller) {
      writeLogLine(platform.process, LogLevel::debug,
                   {echoCancelLine(tick.line, echoCanceller->takeReport())});
    }
  }
  streamBufferToStdout(chunk);
}

}  // namespace vellumor
