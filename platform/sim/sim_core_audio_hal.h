#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core_audio_hal.h"
#include "platform/sim/device_clock.h"
#include "platform/sim/scenario.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_world.h"

namespace vellumor::sim {

// Process taps and aggregate devices with an inspectable registry. A started IO procedure runs its
// block on its queue (as the IO thread's synchronous hand-off would) once per cycle while the
// device lists a live tap; the input carries the system signal in the current tap format.
class SimCoreAudioHal final : public platform::CoreAudioHal {
 public:
  SimCoreAudioHal(Scheduler& scheduler, const CoreAudioScenario& scenario);

  platform::OSStatus createProcessTap(const platform::TapDescription& description,
                                      platform::AudioObjectID& outTapID) override;
  platform::OSStatus destroyProcessTap(platform::AudioObjectID tapID) override;
  platform::OSStatus createAggregateDevice(const platform::PropertyDictionary& description,
                                           platform::AudioObjectID& outDeviceID) override;
  platform::OSStatus destroyAggregateDevice(platform::AudioObjectID deviceID) override;
  platform::OSStatus getPropertyData(platform::AudioObjectID objectID,
                                     const platform::AudioObjectPropertyAddress& address,
                                     std::uint32_t& ioDataSize, void* data) override;
  platform::OSStatus addPropertyListenerBlock(
      platform::AudioObjectID objectID, const platform::AudioObjectPropertyAddress& address,
      std::shared_ptr<platform::Queue> queue,
      std::shared_ptr<const platform::AudioObjectPropertyListenerBlock> listener) override;
  platform::OSStatus removePropertyListenerBlock(
      platform::AudioObjectID objectID, const platform::AudioObjectPropertyAddress& address,
      std::shared_ptr<platform::Queue> queue,
      std::shared_ptr<const platform::AudioObjectPropertyListenerBlock> listener) override;
  platform::OSStatus createIOProcIDWithBlock(platform::AudioDeviceIOProcID& outProcID,
                                             platform::AudioObjectID deviceID,
                                             std::shared_ptr<platform::Queue> queue,
                                             platform::AudioDeviceIOBlock block) override;
  platform::OSStatus destroyIOProcID(platform::AudioObjectID deviceID,
                                     platform::AudioDeviceIOProcID procID) override;
  platform::OSStatus deviceStart(platform::AudioObjectID deviceID,
                                 platform::AudioDeviceIOProcID procID) override;
  platform::OSStatus deviceStop(platform::AudioObjectID deviceID,
                                platform::AudioDeviceIOProcID procID) override;

  // The tap format changes: listeners of every live tap's format run on their queues, and running
  // IO procedures continue in the new format from now.
  void changeTapFormat(const platform::AudioStreamBasicDescription& format);

  const HalRegistry& registry() const { return registry_; }

 private:
  struct Listener {
    platform::AudioObjectID object;
    platform::AudioObjectPropertyAddress address;
    std::shared_ptr<platform::Queue> queue;
    std::shared_ptr<const platform::AudioObjectPropertyListenerBlock> block;
  };
  struct IOProc {
    platform::AudioObjectID device;
    std::shared_ptr<platform::Queue> queue;
    platform::AudioDeviceIOBlock block;
    bool running = false;
    std::uint64_t generation = 0;  // bumped whenever cycles must stop or restart
    std::optional<BlockCadence> cadence;
  };

  // The injected status for this call, if any, and the call's log entry.
  platform::OSStatus enter(const std::string& call, platform::AudioObjectID object);
  platform::OSStatus finish(platform::OSStatus status);
  // 0 when `procID` belongs to the live device `deviceID`, else the status that says why not.
  platform::OSStatus procStatus(platform::AudioObjectID deviceID,
                                platform::AudioDeviceIOProcID procID) const;
  bool deviceHasLiveTap(platform::AudioObjectID deviceID) const;
  void startCycles(platform::AudioDeviceIOProcID procID);
  void scheduleCycle(platform::AudioDeviceIOProcID procID, std::uint64_t cycle,
                     std::uint64_t generation);
  void deliverCycle(IOProc& proc, std::uint64_t cycle);
  void syncRegistry();

  Scheduler& scheduler_;
  const CoreAudioScenario& scenario_;
  platform::AudioStreamBasicDescription tapFormat_;
  platform::AudioObjectID nextObjectID_ = 100;
  platform::AudioDeviceIOProcID nextProcID_ = 1;
  std::map<std::string, int> callCounts_;
  std::vector<Listener> listeners_;
  std::map<platform::AudioDeviceIOProcID, IOProc> procs_;
  HalRegistry registry_;
};

}  // namespace vellumor::sim
