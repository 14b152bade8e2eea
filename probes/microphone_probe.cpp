#include "probes/microphone_probe.h"

#include <string>

#include "platform/resume_on.h"

namespace vellumor {

void runMicrophonePermissionProbe(const platform::Platform& platform) {
  // The bundle holds references to services that live as long as the process: copying it is cheap
  // and keeps the continuation independent of the caller's frame.
  platform.microphonePermission.requestAccess(
      platform::resumeOn<bool>(platform.dispatch.mainQueue(), [platform](bool granted) {
        platform.process.writeStderrLine(std::string("PERMISSION_RESULT ") +
                                         (granted ? "granted" : "denied") + " microphone");
        platform.process.exit(granted ? 0 : 1);
      }));
}

}  // namespace vellumor
