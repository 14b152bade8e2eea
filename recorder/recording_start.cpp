#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/staged_ring_writer.h"
#include "capture/system/core_audio_tap_capture.h"
#include "platform/log_line.h"
#include "platform/number_format.h"
#include "platform/queue_ownership.h"
#include "platform/resume_on.h"
#include "recorder/configuration_change_observer.h"
#include "recorder/mic_input.h"
#include "recorder/recorder.h"

namespace vellumor {

namespace {

using platform::LogLevel;
using StartCompletion = RecordingControl::StartCompletion;

constexpr std::int32_t kStartTimeTimescale = 48000;
constexpr std::uint32_t kMediaTimeValid = 1;

platform::Error micAccessDenied() {
  return platform::Error{"CaptureSCK", 403, "Mic Access Denied"};
}

// Its callbacks run on the capture's callback queue: they stage the samples, and the ends of the
// capture's runs, for the ring and never wait.
std::unique_ptr<CoreAudioTapCapture> makeSystemCapture(const Recorder& recorder) {
  auto writer = StagedRingWriter::make(recorder.systemAudioBuffer, recorder.bufferQueue);
  return std::make_unique<CoreAudioTapCapture>(
      recorder.platform,
      [writer](std::span<const float> samples, double capturedAt) {
        writer->stampNext(capturedAt);
        writer->write(samples);
      },
      [writer] { writer->markRestart(); });
}

// Both sources run: mark recording on, stamp the start time and start the mixing timer before
// reporting success.
void finishStart(Recorder& recorder, const StartCompletion& completion) {
  VELLUMOR_ASSERT_ON_QUEUE(*recorder.platform.dispatch.mainQueue());
  recorder.isRecording.store(true);
  if (recorder.echoCanceller) {
    platform::writeLogLine(recorder.platform.process, LogLevel::info,
                           {"Echo cancellation on: the microphone keeps the user while the system "
                            "audio plays, with its echo removed"});
  }
  const double seconds = recorder.platform.system.hostTimeSeconds();
  recorder.startTime = MediaTime{std::llround(seconds * kStartTimeTimescale), kStartTimeTimescale,
                                 kMediaTimeValid, 0};
  recorder.startProcessingTimer();
  completion(std::nullopt);
}

void startScreenCaptureKitBackend(const std::shared_ptr<Recorder>& recorder,
                                  StartCompletion completion) {
  auto resume = platform::resumeOn<std::optional<platform::Error>>(
      recorder->platform.dispatch.mainQueue(),
      [weakRecorder = std::weak_ptr<Recorder>(recorder),
       completion = std::move(completion)](std::optional<platform::Error> error) {
        auto self = weakRecorder.lock();
        if (!self || self->stopHasRun) return;
        if (error) return completion(error);
        finishStart(*self, completion);
      });
  recorder->platform.dispatch.globalQueue(platform::QualityOfService::userInitiated)
      ->async(
          [recorder, resume = std::move(resume)] { recorder->startScreenCaptureKitAudio(resume); });
}

// Once microphone access is granted: watch for route changes, tap and start the microphone engine,
// then start the system-audio source this system offers (the process tap, or screen capture where
// the tap is too new) and finish once it runs.
void startWithPermission(const std::shared_ptr<Recorder>& recorder, bool granted,
                         StartCompletion completion) {
  VELLUMOR_ASSERT_ON_QUEUE(*recorder->platform.dispatch.mainQueue());
  if (!granted) return completion(micAccessDenied());
  auto& process = recorder->platform.process;

  registerConfigurationChangeObserver(*recorder, ObservedEngine::first);
  auto& inputNode = recorder->engine->inputNode();
  platform::writeLogLine(process, LogLevel::info,
                         {"Voice Processing DISABLED (system audio captured digitally via SCK)"});
  const auto hardwareFormat = inputNode.outputFormat(kMicBus);
  platform::writeLogLine(process, LogLevel::info,
                         {"Mic Input Format: ", hardwareFormat.description()});
  if (hardwareFormat.channelCount() > 0) {
    platform::writeLogLine(
        process, LogLevel::info,
        {"Installing Tap using HW format: ", platform::formatShortest(hardwareFormat.sampleRate()),
         "Hz, Channels: ", std::to_string(hardwareFormat.channelCount())});
    recorder->installMicTap(hardwareFormat);
  }
  platform::writeLogLine(process, LogLevel::info,
                         {"System audio capture only (not routed to speakers)"});
  if (auto error = recorder->engine->start()) return completion(error);

  if (!recorder->platform.system.isOperatingSystemAtLeast(platform::kProcessTapMinimumVersion)) {
    process.writeStderrLine("BACKEND screen-capture-kit");
    return startScreenCaptureKitBackend(recorder, std::move(completion));
  }
  process.writeStderrLine("BACKEND core-audio-tap");
  auto capture = makeSystemCapture(*recorder);
  if (auto error = capture->start()) return completion(error->asError());
  recorder->coreAudioTap = std::move(capture);
  finishStart(*recorder, completion);
}

}  // namespace

void Recorder::start(StartCompletion completion) {
  platform.microphonePermission.requestAccess(platform::resumeOn<bool>(
      platform.dispatch.mainQueue(),
      [weakSelf = weak_from_this(), completion = std::move(completion)](bool granted) {
        auto self = weakSelf.lock();
        // A stop that ran during the wait has torn down; starting now would outlive it.
        if (!self || self->stopHasRun) return;
        startWithPermission(self, granted, completion);
      }));
}

}  // namespace vellumor
