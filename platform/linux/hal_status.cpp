/*
 * Folds the client library's error codes into a few hardware statuses with a stateless switch.
 */
#include "platform/linux/hal_status.h"

#include <pulse/pulseaudio.h>

namespace vellumor::platform::pulse {

OSStatus statusFromPulseError(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_BADSTATE:
      return kAudioHardwareNotRunningError;
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
      return kAudioHardwareBadDeviceError;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return kAudioDevicePermissionsError;
    case PA_ERR_INVALID:
    case PA_ERR_NOTSUPPORTED:
      return kAudioDeviceUnsupportedFormatError;
    // PA_OK has no case of its own, so it too would come out as the unspecified error: pass
    // failures only.
    default:
      return kAudioHardwareUnspecifiedError;
  }
}

}  // namespace vellumor::platform::pulse
