/*
 * Captures the system's audio output through a Core Audio process tap, which is read by way of a
 * private aggregate device. start() creates the tap, the device around it and an input callback,
 * then starts the device; stop() takes them down in reverse. The stored IDs record how far start()
 * got, so the same stop() serves a normal end and a failed start. The public class only forwards
 * to a shared State, which the audio callback refers to weakly.
 */
#include "capture/system/core_audio_tap_capture.h"

#include <string>
#include <utility>

#include "capture/system/core_audio_tap_state.h"
#include "packaging/identifiers.h"
#include "pipeline/ring_sample_format.h"

namespace vellumor {

namespace {

constexpr const char* kCaptureName = "Vellumor System Audio";

// The tap's UUID is what ties the device to the tap, so it must be the one given in the tap's own
// description.
platform::PropertyDictionary aggregateDeviceDescription(const std::string& deviceUid,
                                                        const std::string& tapUuid) {
  const platform::PropertyDictionary subTap{
      {platform::kAudioSubTapUIDKey, {tapUuid}},
      {platform::kAudioSubTapDriftCompensationKey, {true}},
  };
  return {
      {platform::kAudioAggregateDeviceNameKey, {std::string(kCaptureName)}},
      {platform::kAudioAggregateDeviceUIDKey, {deviceUid}},
      {platform::kAudioAggregateDeviceIsPrivateKey, {true}},
      {platform::kAudioAggregateDeviceIsStackedKey, {false}},
      {platform::kAudioAggregateDeviceTapAutoStartKey, {true}},
      {platform::kAudioAggregateDeviceTapListKey,
       {std::vector<platform::PropertyDictionary>{subTap}}},
  };
}

}  // namespace

platform::Error RecorderBackendError::asError() const {
  return platform::Error{"RecorderBackendError", 1, message};
}

// Turns a status into an error, with none for 0. `operation` has to read on after "Could not", as
// in "Could not start Core Audio system capture (OSStatus -50)".
std::optional<RecorderBackendError> requireSuccess(platform::OSStatus status,
                                                   const char* operation) {
  if (status == 0) return std::nullopt;
  return RecorderBackendError{"Could not " + std::string(operation) + " (OSStatus " +
                              std::to_string(status) + ")"};
}

CoreAudioTapCapture::State::State(const platform::Platform& platformServices,
                                  SamplesCallback samplesCallback, RestartCallback restartCallback)
    : platform(platformServices),
      onSamples(std::move(samplesCallback)),
      onRestart(std::move(restartCallback)),
      callbackQueue(
          platform.dispatch.makeSerialQueue(std::string(kIdentifierPrefix) + ".audio.tap")),
      targetFormat(platform::AudioFormat::standard(kRingSampleRate, 1)) {}

// Does nothing and reports success when a device already exists, so a second call does not build a
// second tap.
std::optional<RecorderBackendError> CoreAudioTapCapture::State::start() {
  if (aggregateDeviceID != platform::kAudioObjectUnknown) return std::nullopt;

  // The steps run inside a lambda so that every early return passes through the one cleanup below.
  auto failure = [&]() -> std::optional<RecorderBackendError> {
    auto description = platform::TapDescription::stereoGlobalTapButExcludeProcesses({});
    description.uuid = platform.system.makeUuidString();
    description.name = kCaptureName;
    description.isPrivate = true;
    description.muteBehavior = platform::TapMuteBehavior::unmuted;
    platform::AudioObjectID newTapID = platform::kAudioObjectUnknown;
    const platform::OSStatus tapStatus = platform.coreAudio.createProcessTap(description, newTapID);
    // Stored before the status is checked, so that stop() can destroy whatever ID the call
    // produced.
    tapID = newTapID;
    if (auto error = requireSuccess(tapStatus, "create Core Audio process tap")) return error;

    // A new UUID on each start keeps the device's UID from colliding with an earlier one.
    const std::string deviceUid =
        std::string(kIdentifierPrefix) + ".morva.system-audio." + platform.system.makeUuidString();
    if (auto error = requireSuccess(
            platform.coreAudio.createAggregateDevice(
                aggregateDeviceDescription(deviceUid, description.uuid), aggregateDeviceID),
            "create private aggregate audio device")) {
      return error;
    }

    // The input format is read before the callback exists, so it is known by the time the first
    // block arrives.
    if (auto error = refreshInputFormat()) return error;
    installStreamFormatListener();

    platform::AudioDeviceIOProcID newProcID = 0;
    // A weak reference, so the registered block does not keep the State alive; locking it holds
    // the State for the length of one call.
    auto inputBlock = [weakSelf = weak_from_this()](
                          const platform::AudioTimeStamp&, const platform::AudioBufferList& input,
                          const platform::AudioTimeStamp& inputTime, platform::AudioBufferList&,
                          const platform::AudioTimeStamp&) {
      if (auto self = weakSelf.lock()) self->process(input, inputTime);
    };
    if (auto error =
            requireSuccess(platform.coreAudio.createIOProcIDWithBlock(
                               newProcID, aggregateDeviceID, callbackQueue, std::move(inputBlock)),
                           "create aggregate-device input callback")) {
      return error;
    }
    // Set only after success, because stop() takes a set ID as a callback it must stop and
    // destroy.
    ioProcID = newProcID;

    return requireSuccess(platform.coreAudio.deviceStart(aggregateDeviceID, *ioProcID),
                          "start Core Audio system capture");
  }();

  if (failure) stop();
  return failure;
}

void CoreAudioTapCapture::State::stop() {
  if (!platform.system.isOperatingSystemAtLeast(platform::kProcessTapMinimumVersion)) return;

  // Remembered up front, since the ID is reset further down.
  const bool wasRunning = aggregateDeviceID != platform::kAudioObjectUnknown;
  // The listener is registered on the tap, so it is removed while `tapID` is still valid.
  if (streamFormatListener && wasRunning) {
    platform.coreAudio.removePropertyListenerBlock(tapID, kTapFormatAddress, callbackQueue,
                                                   streamFormatListener);
    streamFormatListener.reset();
  }
  // The device stops before its callback is destroyed, and both happen before the device itself
  // goes.
  if (ioProcID && wasRunning) {
    platform.coreAudio.deviceStop(aggregateDeviceID, *ioProcID);
    platform.coreAudio.destroyIOProcID(aggregateDeviceID, *ioProcID);
    ioProcID.reset();
  }
  if (wasRunning) {
    platform.coreAudio.destroyAggregateDevice(aggregateDeviceID);
    aggregateDeviceID = platform::kAudioObjectUnknown;
  }
  // Tested apart from `wasRunning`: if creating the aggregate device failed, the tap exists
  // without one. It goes after the device, whose tap list refers to it.
  if (tapID != platform::kAudioObjectUnknown) {
    platform.coreAudio.destroyProcessTap(tapID);
    tapID = platform::kAudioObjectUnknown;
  }
  // `formatLock` guards the converter and the input format; clearing them makes the next start
  // begin without old resampling state.
  std::lock_guard lock(formatLock);
  converter.reset();
  inputFormat.reset();
}

// The State must be owned by a shared_ptr, because start() calls weak_from_this() for the
// callback.
CoreAudioTapCapture::CoreAudioTapCapture(const platform::Platform& platform,
                                         SamplesCallback onSamples, RestartCallback onRestart)
    : state_(std::make_shared<State>(platform, std::move(onSamples), std::move(onRestart))) {}

// An explicit stop() beforehand does no harm: the IDs are reset by then, so nothing is destroyed
// twice.
CoreAudioTapCapture::~CoreAudioTapCapture() { stop(); }

std::optional<RecorderBackendError> CoreAudioTapCapture::start() { return state_->start(); }

void CoreAudioTapCapture::stop() { state_->stop(); }

// Goes by the aggregate device's ID, which start() sets before the device is actually started.
bool CoreAudioTapCapture::isRunning() const {
  return state_->aggregateDeviceID != platform::kAudioObjectUnknown;
}

}  // namespace vellumor
