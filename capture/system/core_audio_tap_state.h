#pragma once

#include <memory>
#include <optional>

#include "capture/system/core_audio_tap_capture.h"

namespace vellumor {

// The capture's fields and operations. The blocks handed to the platform hold it weakly.
//
// Thread rules: start() and stop() run on the owner's queue. refreshInputFormat() and process()
// run on callbackQueue once the listener and the input block are registered; before that start()
// calls refreshInputFormat() itself, and stop() clears inputFormat and converter only after the
// platform can submit no more blocks and callbackQueue has drained, so they never overlap.
struct CoreAudioTapCapture::State : std::enable_shared_from_this<State> {
  State(const platform::Platform& platform, SamplesCallback onSamples);

  std::optional<RecorderBackendError> start();
  void stop();
  std::optional<RecorderBackendError> refreshInputFormat();
  void installStreamFormatListener();
  void process(const platform::AudioBufferList& bufferList);

  const platform::Platform platform;
  const SamplesCallback onSamples;
  const std::shared_ptr<platform::Queue> callbackQueue;
  const platform::AudioFormat targetFormat;
  platform::AudioObjectID tapID = platform::kAudioObjectUnknown;
  platform::AudioObjectID aggregateDeviceID = platform::kAudioObjectUnknown;
  std::optional<platform::AudioDeviceIOProcID> ioProcID;
  std::optional<platform::AudioFormat> inputFormat;
  std::unique_ptr<platform::AudioConverter> converter;
  std::shared_ptr<const platform::AudioObjectPropertyListenerBlock> streamFormatListener;
};

// The one address of the tap's stream format: read, listened to and un-listened alike.
inline constexpr platform::AudioObjectPropertyAddress kTapFormatAddress{
    platform::kAudioTapPropertyFormat, platform::kAudioObjectPropertyScopeGlobal,
    platform::kAudioObjectPropertyElementMain};

// A zero status passes; any other becomes "Could not <operation> (OSStatus <status>)".
std::optional<RecorderBackendError> requireSuccess(platform::OSStatus status,
                                                   const char* operation);

}  // namespace vellumor
