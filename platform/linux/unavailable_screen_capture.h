#pragma once

#include "platform/screen_capture.h"

namespace vellumor::platform::pulse {

// Screen capture does not exist on this platform; it is never chosen here, since every system
// version counts as one with process taps. Every request fails with a "not available" error.
// Thread rules: any thread; completions run on the calling thread.
class UnavailableScreenCapture : public ScreenCapture {
 public:
  void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                           ShareableContentCompletion completion) override;
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration) override;
};

}  // namespace vellumor::platform::pulse
