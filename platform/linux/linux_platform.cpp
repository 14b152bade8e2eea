#include "platform/linux/linux_platform.h"

#include "platform/linux/pulse_audio_engine.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_core_audio_hal.h"
#include "platform/linux/pulse_microphone_permission.h"
#include "platform/linux/unavailable_screen_capture.h"
#include "platform/posix/posix_runtime.h"

namespace vellumor::platform {

// Declared in the order they depend on each other: the audio services need the connection, the
// notification centre and the runtime, and are destroyed before them.
struct LinuxPlatform::Services {
  posix::PosixRuntime runtime;
  NotificationCenter notifications;
  pulse::PulseConnection connection{"Vellumor Audio Capture"};
  pulse::PulseMicrophonePermission microphonePermission{connection, runtime.dispatch(),
                                                        runtime.process()};
  pulse::PulseAudioEngineFactory audioEngines{connection, notifications, runtime.process(),
                                              runtime.system()};
  pulse::PulseCoreAudioHal coreAudio{connection, runtime.process()};
  pulse::UnavailableScreenCapture screenCapture;
};

LinuxPlatform::LinuxPlatform()
    : services_(std::make_unique<Services>()),
      platform_(std::make_unique<Platform>(Platform{
          services_->runtime.dispatch(), services_->runtime.process(), services_->runtime.system(),
          services_->microphonePermission, services_->audioEngines, services_->notifications,
          services_->coreAudio, services_->screenCapture})) {
  // The mixing timer's queue is the only user-interactive serial queue: served on the audio client
  // library's thread, its ticks share that thread's wake-ups with the audio they read.
  services_->runtime.hostSerialQueues(QualityOfService::userInteractive,
                                      services_->connection.queueHost());
}

LinuxPlatform::~LinuxPlatform() = default;

}  // namespace vellumor::platform
