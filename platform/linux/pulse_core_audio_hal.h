#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core_audio_hal.h"
#include "platform/linux/capture_health.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_queries.h"
#include "platform/linux/pulse_record_stream.h"
#include "platform/linux/retry_schedule.h"

namespace vellumor::platform::pulse {

// The process-tap calls over the monitor of the server's default sink: a tap stands for "what the
// default output plays" mixed down to stereo, its format is the monitor's rate and two channels of
// interleaved float32 (the server downmixes a surround sink, centre channel included),
// an aggregate device over a tap records that monitor, and its IO blocks receive what was recorded
// on the queue given with them: in place on the client library's thread, holding the queue, when
// the queue is idle (no wake-up, no copy, no allocation), else as a copy submitted to it. Taps
// follow the default sink: when it (or its format) changes the tap's format listeners fire and
// running devices move to the new monitor. When the server goes away, or a running device's stream
// fails, running devices resume recording by themselves: one retry schedule for all of them, one
// WARNING line when the system audio is lost and one INFO line when it is back.
//
// Statuses: see hal_status.h. Calls on unknown objects answer kAudioHardwareBadObjectError, a
// start or stop with an IO procedure the device does not have kAudioHardwareIllegalOperationError,
// and only taps have the format property.
//
// Thread rules: the calls may come from any thread but the client library's; blocks and listeners
// run on their queues.
class PulseCoreAudioHal : public CoreAudioHal, private ConnectionListener {
 public:
  PulseCoreAudioHal(PulseConnection& connection, ProcessServices& process);
  ~PulseCoreAudioHal() override;

  OSStatus createProcessTap(const TapDescription& description, AudioObjectID& outTapID) override;
  OSStatus destroyProcessTap(AudioObjectID tapID) override;
  OSStatus createAggregateDevice(const PropertyDictionary& description,
                                 AudioObjectID& outDeviceID) override;
  OSStatus destroyAggregateDevice(AudioObjectID deviceID) override;
  OSStatus getPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress& address,
                           std::uint32_t& ioDataSize, void* data) override;
  OSStatus addPropertyListenerBlock(
      AudioObjectID objectID, const AudioObjectPropertyAddress& address,
      std::shared_ptr<Queue> queue,
      std::shared_ptr<const AudioObjectPropertyListenerBlock> listener) override;
  OSStatus removePropertyListenerBlock(
      AudioObjectID objectID, const AudioObjectPropertyAddress& address,
      std::shared_ptr<Queue> queue,
      std::shared_ptr<const AudioObjectPropertyListenerBlock> listener) override;
  OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& outProcID, AudioObjectID deviceID,
                                   std::shared_ptr<Queue> queue, AudioDeviceIOBlock block) override;
  OSStatus destroyIOProcID(AudioObjectID deviceID, AudioDeviceIOProcID procID) override;
  OSStatus deviceStart(AudioObjectID deviceID, AudioDeviceIOProcID procID) override;
  OSStatus deviceStop(AudioObjectID deviceID, AudioDeviceIOProcID procID) override;

 private:
  struct IOProc {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<const AudioDeviceIOBlock> block;
    bool running = false;
  };
  struct Device {
    AudioObjectID tapID = kAudioObjectUnknown;
    std::map<AudioDeviceIOProcID, IOProc> procs;
    std::unique_ptr<PulseRecordStream> stream;
    bool streamFailed = false;
    double sampleTime = 0.0;
    AudioBufferList input{{AudioBuffer{}}};  // made once: each block in place points it anew
  };
  struct Listener {
    AudioObjectID objectID;
    AudioObjectPropertyAddress address;
    std::shared_ptr<Queue> queue;
    std::shared_ptr<const AudioObjectPropertyListenerBlock> block;
  };

  void connectionReady() override;
  void connectionLost() override;
  void defaultsChanged(const ServerDefaults& previous, const ServerDefaults& current) override;
  void deviceEvent(pa_subscription_event_type_t event, std::uint32_t index) override;

  // Asks for the default sink and adopts it as the system output when it differs.
  void followDefaultOutput();
  void adoptOutput(const DeviceInfo& output);
  IOProc* findProc(AudioObjectID deviceID, AudioDeviceIOProcID procID);
  bool isRunning(const Device& device) const;
  // Opens the device's stream on the current output; 0 or the client library's error.
  int openStream(AudioObjectID deviceID);
  // Opens the capture again on the output's monitor when the server moved it onto something else.
  void takeBackMove(AudioObjectID deviceID, const std::string& source);
  void reopenStreams();
  void deliver(AudioObjectID deviceID, const float* samples, std::uint32_t frames);
  // Runs the block on the client library's thread when its queue is idle; false when it is not.
  static bool runInPlace(const IOProc& proc, const AudioBufferList& input,
                         const AudioTimeStamp& time);
  void notifyFormatListeners();
  OSStatus failure() const;

  PulseConnection& connection_;
  // Answers of server questions still on their way check it: they do nothing once the HAL is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Guarded by the connection's lock.
  std::optional<DeviceInfo> output_;  // the default sink, whose monitor the taps record
  AudioObjectID nextObjectID_ = 100;
  AudioDeviceIOProcID nextProcID_ = 1;
  std::map<AudioObjectID, TapDescription> taps_;
  std::map<AudioObjectID, Device> devices_;
  std::vector<Listener> listeners_;
  CaptureHealth health_;
  RetrySchedule retry_;  // of reopenStreams()
};

}  // namespace vellumor::platform::pulse
