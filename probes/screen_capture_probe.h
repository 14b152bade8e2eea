#pragma once

#include <functional>
#include <optional>

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/screen_capture.h"

namespace vellumor {

// The description of the error reported when the content lists no display.
inline constexpr const char* kNoDisplayDescription =
    "No display is available for system-audio capture";

// The probe stream's audio receiver: the probe needs the stream to run, not its samples, so every
// buffer is dropped. Called on the global user-initiated queue.
class ScreenCapturePermissionProbeOutput final : public platform::StreamOutput {
 public:
  void didOutputSampleBuffer(platform::CaptureStream& /*stream*/,
                             const platform::SampleBuffer& /*buffer*/,
                             platform::StreamOutputType /*type*/) override {}
};

// Starts and stops an audio capture stream on the first display. Call on the main queue; each
// platform answer resumes the sequence on the main queue, and `completion` runs there once, after
// the stream has been released, with the first error met or none.
void probeScreenCaptureAudio(const platform::Platform& platform,
                             std::function<void(std::optional<platform::Error> error)> completion);

}  // namespace vellumor
