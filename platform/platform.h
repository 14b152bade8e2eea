#pragma once

#include "platform/audio_engine.h"
#include "platform/core_audio_hal.h"
#include "platform/dispatch.h"
#include "platform/microphone_permission.h"
#include "platform/notification_center.h"
#include "platform/process.h"
#include "platform/screen_capture.h"

namespace vellumor::platform {

// Every service the tool's logic uses, handed to it at entry. The real platform and the simulated
// one each fill it in; the logic never knows which one runs.
struct Platform {
  Dispatch& dispatch;
  ProcessServices& process;
  SystemInfo& system;
  MicrophonePermission& microphonePermission;
  AudioEngineFactory& audioEngines;
  NotificationCenter& notifications;
  CoreAudioHal& coreAudio;
  ScreenCapture& screenCapture;
};

}  // namespace vellumor::platform
