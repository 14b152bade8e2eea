#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/mic/configuration_change_observer.h"
#include "capture/mic/mic_input.h"
#include "capture/staged_ring_writer.h"
#include "capture/system/core_audio_tap_capture.h"
#include "platform/number_format.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

using StartCompletion = RecordingControl::StartCompletion;

constexpr std::int32_t kStartTimeTimescale = 48000;
constexpr std::uint32_t kMediaTimeValid = 1;

platform::Error micAccessDenied() {
  return platform::Error{"CaptureSCK", 403, "Mic Access Denied"};
}

// Runs on the capture's callback queue: stages the samples for the ring and never waits.
CoreAudioTapCapture::SamplesCallback systemSampleCallback(const Recorder& recorder) {
  return [writer = StagedRingWriter::make(recorder.systemAudioBuffer, recorder.bufferQueue)](
             std::span<const float> samples) { writer->write(samples); };
}

// Steps 10 to 13: recording is on.
void finishStart(Recorder& recorder, const StartCompletion& completion) {
  recorder.isRecording.store(true);
  const double seconds = recorder.platform.system.hostTimeSeconds();
  recorder.startTime = MediaTime{std::llround(seconds * kStartTimeTimescale), kStartTimeTimescale,
                                 kMediaTimeValid, 0};
  recorder.startProcessingTimer();
  completion(std::nullopt);
}

void startScreenCaptureKitBackend(const std::shared_ptr<Recorder>& recorder,
                                  StartCompletion completion) {
  auto mainQueue = recorder->platform.dispatch.mainQueue();
  auto resume = [weakRecorder = std::weak_ptr<Recorder>(recorder), mainQueue,
                 completion = std::move(completion)](std::optional<platform::Error> error) {
    mainQueue->async([weakRecorder, completion, error = std::move(error)] {
      auto self = weakRecorder.lock();
      if (!self || self->stopHasRun) return;
      if (error) return completion(error);
      finishStart(*self, completion);
    });
  };
  recorder->platform.dispatch.globalQueue(platform::QualityOfService::userInitiated)
      ->async(
          [recorder, resume = std::move(resume)] { recorder->startScreenCaptureKitAudio(resume); });
}

// Steps 2 to 9, on the main queue once the permission answer is in.
void startWithPermission(const std::shared_ptr<Recorder>& recorder, bool granted,
                         StartCompletion completion) {
  if (!granted) return completion(micAccessDenied());
  auto& process = recorder->platform.process;

  registerConfigurationChangeObserver(*recorder, ObservedEngine::first);
  auto& inputNode = recorder->engine->inputNode();
  process.writeStderrLine(
      "INFO: Voice Processing DISABLED (system audio captured digitally via SCK)");
  const auto hardwareFormat = inputNode.outputFormat(kMicBus);
  process.writeStderrLine("INFO: Mic Input Format: " + hardwareFormat.description());
  if (hardwareFormat.channelCount() > 0) {
    process.writeStderrLine("INFO: Installing Tap using HW format: " +
                            platform::formatShortest(hardwareFormat.sampleRate()) +
                            "Hz, Channels: " + std::to_string(hardwareFormat.channelCount()));
    recorder->installMicTap(hardwareFormat);
  }
  process.writeStderrLine("INFO: System audio capture only (not routed to speakers)");
  if (auto error = recorder->engine->start()) return completion(error);

  if (!recorder->platform.system.isOperatingSystemAtLeast(platform::kProcessTapMinimumVersion)) {
    process.writeStderrLine("BACKEND screen-capture-kit");
    return startScreenCaptureKitBackend(recorder, std::move(completion));
  }
  process.writeStderrLine("BACKEND core-audio-tap");
  auto capture =
      std::make_unique<CoreAudioTapCapture>(recorder->platform, systemSampleCallback(*recorder));
  if (auto error = capture->start()) return completion(error->asError());
  recorder->coreAudioTap = std::move(capture);
  finishStart(*recorder, completion);
}

}  // namespace

void Recorder::start(StartCompletion completion) {
  auto mainQueue = platform.dispatch.mainQueue();
  platform.microphonePermission.requestAccess(
      [weakSelf = weak_from_this(), mainQueue, completion = std::move(completion)](bool granted) {
        mainQueue->async([weakSelf, granted, completion] {
          auto self = weakSelf.lock();
          // A stop that ran during the wait has torn down; starting now would outlive it.
          if (!self || self->stopHasRun) return;
          startWithPermission(self, granted, completion);
        });
      });
}

}  // namespace vellumor
