/*
 * Builds the description of a stereo mixdown tap with an exclusion list; uuid, name, privacy and
 * muting keep their defaults.
 */
#include "platform/core_audio_hal.h"

namespace vellumor::platform {

TapDescription TapDescription::stereoGlobalTapButExcludeProcesses(
    std::vector<std::int32_t> processes) {
  TapDescription description;
  description.processesToExclude = std::move(processes);
  description.isGlobal = true;
  description.isMixdown = true;
  description.isMono = false;
  return description;
}

}  // namespace vellumor::platform
