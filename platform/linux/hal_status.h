#pragma once

#include "platform/hal_status.h"

namespace vellumor::platform::pulse {

// How a client-library error reads as a hardware status:
//   no server; refused, dropped or timed-out connection -> 'stop' kAudioHardwareNotRunningError
//   no such sink or source, or one killed under us      -> '!dev' kAudioHardwareBadDeviceError
//   refused access                                      -> '!hog' kAudioDevicePermissionsError
//   a sample format the server will not record          -> '!dat' (unsupported format)
//   anything else                                       -> 'what' kAudioHardwareUnspecifiedError
OSStatus statusFromPulseError(int error);

}  // namespace vellumor::platform::pulse
