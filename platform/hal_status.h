/*
 * Gives the audio hardware calls a shared set of status values, nearly all built from
 * four-character codes so that a logged number can be read back as text.
 */
#pragma once

#include <cstdint>

#include "platform/audio/audio_stream_description.h"

namespace vellumor::platform {

using OSStatus = std::int32_t;

// Every status the hardware calls return besides 0 (no error), for every implementation of them.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = fourCharCode("what");
// The same packing written out as a number: the bytes 21 6F 62 6A, first character highest, are
// 560947818.
inline constexpr OSStatus kAudioHardwareBadObjectError = 560947818;  // '!obj'
inline constexpr OSStatus kAudioHardwareIllegalOperationError = fourCharCode("nope");
inline constexpr OSStatus kAudioHardwareNotRunningError = fourCharCode("stop");
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = fourCharCode("who?");
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = fourCharCode("!siz");
inline constexpr OSStatus kAudioHardwareBadDeviceError = fourCharCode("!dev");
inline constexpr OSStatus kAudioDevicePermissionsError = fourCharCode("!hog");
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = fourCharCode("!dat");

}  // namespace vellumor::platform
