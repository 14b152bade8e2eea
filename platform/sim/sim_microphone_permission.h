#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch.h"
#include "platform/microphone_permission.h"
#include "platform/sim/scenario.h"

namespace vellumor::sim {

// Answers the permission request once, after the scenario's delay, on a global queue.
class SimMicrophonePermission final : public platform::MicrophonePermission {
 public:
  SimMicrophonePermission(const MicrophoneScenario& scenario,
                          std::shared_ptr<platform::Queue> queue);
  void requestAccess(std::function<void(bool granted)> completion) override;
  int requests() const { return requests_; }

 private:
  const MicrophoneScenario& scenario_;
  std::shared_ptr<platform::Queue> queue_;
  int requests_ = 0;
};

}  // namespace vellumor::sim
