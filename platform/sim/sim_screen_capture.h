#pragma once

#include <memory>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/sim/scenario.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_world.h"

namespace vellumor::sim {

// Shareable content and capture streams. Completions arrive on a global queue after the
// scenario's delays; while a stream captures, an audio sample buffer per period goes to each live
// audio output on its sample-handler queue.
class SimScreenCapture final : public platform::ScreenCapture {
 public:
  SimScreenCapture(Scheduler& scheduler, const ScreenCaptureScenario& scenario,
                   std::shared_ptr<platform::Queue> completionQueue);

  void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                           platform::ShareableContentCompletion completion) override;
  std::shared_ptr<platform::CaptureStream> makeStream(
      const platform::ContentFilter& filter,
      const platform::StreamConfiguration& configuration) override;

  int contentQueries() const { return contentQueries_; }
  std::vector<StreamRecord> streams() const;

 private:
  Scheduler& scheduler_;
  const ScreenCaptureScenario& scenario_;
  std::shared_ptr<platform::Queue> completionQueue_;
  int contentQueries_ = 0;
  std::vector<std::shared_ptr<StreamRecord>> records_;
};

}  // namespace vellumor::sim
