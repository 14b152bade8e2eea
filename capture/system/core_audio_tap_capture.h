#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/audio_format.h"
#include "platform/core_audio_hal.h"
#include "platform/platform.h"

namespace vellumor {

// A failure of the process-tap source; its description is exactly `message`.
struct RecorderBackendError {
  std::string message;
  platform::Error asError() const;
};

// Captures what every process plays through a private process tap wrapped in a private aggregate
// device, and hands each input buffer on as mono float samples at 48000 Hz.
//
// start() and stop() are called from the owner's queue (the main queue). onSamples and onRestart
// run on the capture's own serial callback queue, onSamples never with an empty sequence.
class CoreAudioTapCapture {
 public:
  // The samples are valid for the call only; `capturedAt` is the host time, in seconds, at which
  // the buffer they came from began, not finite when the platform does not say.
  using SamplesCallback = std::function<void(std::span<const float> samples, double capturedAt)>;
  // The tap's format changed, so its device restarted: the samples that follow do not continue
  // those before (the audio of the restart itself is lost). Runs on the callback queue, between
  // the two runs' samples.
  using RestartCallback = std::function<void()>;

  CoreAudioTapCapture(const platform::Platform& platform, SamplesCallback onSamples,
                      RestartCallback onRestart = {});
  ~CoreAudioTapCapture();  // runs stop()

  CoreAudioTapCapture(const CoreAudioTapCapture&) = delete;
  CoreAudioTapCapture& operator=(const CoreAudioTapCapture&) = delete;

  // Leaves the capture running, or fails with everything it created released.
  std::optional<RecorderBackendError> start();
  // Synchronous and idempotent.
  void stop();

  bool isRunning() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared weakly with the blocks handed to the platform
};

}  // namespace vellumor
