#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/platform.h"
#include "probes/screen_capture_probe.h"

namespace vellumor {

inline constexpr const char* kCoreAudioTapBackendName = "core-audio-tap";
inline constexpr const char* kScreenCaptureKitBackendName = "screen-capture-kit";

// Which backend was tried and whether starting and stopping it worked.
struct SystemAudioProbeOutcome {
  std::string backend;
  std::optional<platform::Error> error;  // absent on success
};

using SystemAudioProbeCompletion = std::function<void(SystemAudioProbeOutcome outcome)>;

// Briefly starts and stops the system-audio capture that recording would use on this system.
// Call on the main queue; `completion` runs once, on the main queue, possibly later. Every failure
// becomes the outcome's error; no capture is left running when the completion runs.
void probeSystemAudioPermission(const platform::Platform& platform,
                                SystemAudioProbeCompletion completion);

// The system-audio permission mode: runs the probe, prints "PERMISSION_RESULT granted <backend>"
// (status 0) or "PERMISSION_RESULT denied <backend> <description>" (status 1) and ends the process.
void runSystemAudioPermissionProbe(const platform::Platform& platform);

}  // namespace vellumor
