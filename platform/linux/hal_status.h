#pragma once

#include "platform/core_audio_hal.h"

namespace vellumor::platform::pulse {

// Statuses the hardware calls return on this platform besides the portable ones.
inline constexpr OSStatus kAudioHardwareNotRunningError = fourCharCode("stop");
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = fourCharCode("who?");
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = fourCharCode("!siz");
inline constexpr OSStatus kAudioHardwareBadDeviceError = fourCharCode("!dev");
inline constexpr OSStatus kAudioDevicePermissionsError = fourCharCode("!hog");
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = fourCharCode("!dat");

// How a client-library error reads as a hardware status:
//   no server; refused, dropped or timed-out connection -> 'stop' kAudioHardwareNotRunningError
//   no such sink or source, or one killed under us      -> '!dev' kAudioHardwareBadDeviceError
//   refused access                                      -> '!hog' kAudioDevicePermissionsError
//   a sample format the server will not record          -> '!dat' (unsupported format)
//   anything else                                       -> 'what' kAudioHardwareUnspecifiedError
OSStatus statusFromPulseError(int error);

}  // namespace vellumor::platform::pulse
