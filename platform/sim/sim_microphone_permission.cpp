/*
 * Answers microphone access requests with the scenario's fixed decision, posted to the given queue
 * after the scenario's delay.
 */
#include "platform/sim/sim_microphone_permission.h"

#include <utility>

namespace vellumor::sim {

SimMicrophonePermission::SimMicrophonePermission(const MicrophoneScenario& scenario,
                                                 std::shared_ptr<platform::Queue> queue)
    : scenario_(scenario), queue_(std::move(queue)) {}

void SimMicrophonePermission::requestAccess(std::function<void(bool granted)> completion) {
  // Counted when asked, so a request whose answer is still waiting is included.
  ++requests_;
  queue_->asyncAfter(scenario_.permissionDelay,
                     [completion = std::move(completion), granted = scenario_.permissionGranted] {
                       completion(granted);
                     });
}

}  // namespace vellumor::sim
