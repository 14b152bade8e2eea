#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/system/core_audio_tap_capture.h"

namespace vellumor {

// The capture's fields and operations. The blocks handed to the platform hold it weakly.
//
// Thread rules: start() and stop() run on the owner's queue. process() and the format listener run
// on callbackQueue. inputFormat and converter are shared between the two sides: a block already
// queued when the device stops may still run while stop() clears them, so formatLock guards them.
// onSamples is called outside the lock, so an owner may release the capture from inside it.
struct CoreAudioTapCapture::State : std::enable_shared_from_this<State> {
  State(const platform::Platform& platform, SamplesCallback onSamples, RestartCallback onRestart);

  std::optional<RecorderBackendError> start();
  void stop();
  std::optional<RecorderBackendError> refreshInputFormat();
  void installStreamFormatListener();
  void process(const platform::AudioBufferList& bufferList,
               const platform::AudioTimeStamp& inputTime);
  // The conversion of one input buffer to mono samples at the target rate, in `converted`; empty
  // when dropped.
  std::span<const float> convertInput(const platform::AudioBufferList& bufferList);

  const platform::Platform platform;
  const SamplesCallback onSamples;
  const RestartCallback onRestart;
  const std::shared_ptr<platform::Queue> callbackQueue;
  const platform::AudioFormat targetFormat;
  // Read by a format listener already queued when stop() clears it.
  std::atomic<platform::AudioObjectID> tapID = platform::kAudioObjectUnknown;
  platform::AudioObjectID aggregateDeviceID = platform::kAudioObjectUnknown;
  std::optional<platform::AudioDeviceIOProcID> ioProcID;
  std::mutex formatLock;
  std::optional<platform::AudioFormat> inputFormat;     // guarded by formatLock
  std::unique_ptr<platform::AudioConverter> converter;  // guarded by formatLock
  // Reused block after block, on callbackQueue: the wrapper of each input block in turn, and the
  // converted samples, replaced only when a block needs more room.
  std::unique_ptr<platform::PcmBuffer> wrappedInput;
  std::unique_ptr<platform::PcmBuffer> converted;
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
