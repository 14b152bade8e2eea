#pragma once

#include "platform/platform.h"

namespace vellumor {

// The microphone permission mode: asks for microphone access, prints
// "PERMISSION_RESULT granted microphone" (status 0) or "PERMISSION_RESULT denied microphone"
// (status 1) and ends the process. Call on the main queue; the wait for the answer does not block
// it.
void runMicrophonePermissionProbe(const platform::Platform& platform);

}  // namespace vellumor
