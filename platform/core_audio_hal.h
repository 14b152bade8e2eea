#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/audio_stream_description.h"
#include "platform/dispatch.h"
#include "platform/hal_status.h"

namespace vellumor::platform {

using AudioObjectID = std::uint32_t;
inline constexpr AudioObjectID kAudioObjectUnknown = 0;

struct AudioObjectPropertyAddress {
  std::uint32_t selector = 0;
  std::uint32_t scope = 0;
  std::uint32_t element = 0;
  bool operator==(const AudioObjectPropertyAddress&) const = default;
};

inline constexpr std::uint32_t kAudioTapPropertyFormat = fourCharCode("tmft");
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

enum class TapMuteBehavior { unmuted = 0, muted = 1, mutedWhenTapped = 2 };

// What a process tap captures and how it shows itself.
struct TapDescription {
  // A tap of every process except `processesToExclude`, mixed down to stereo.
  static TapDescription stereoGlobalTapButExcludeProcesses(std::vector<std::int32_t> processes);

  std::vector<std::int32_t> processesToExclude;
  bool isGlobal = false;
  bool isMixdown = false;
  bool isMono = false;
  std::string uuid;  // upper-case hyphenated text form
  std::string name;
  bool isPrivate = false;
  TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;
};

// A property-list style value: text, boolean, or a list of dictionaries.
struct PropertyValue;
using PropertyDictionary = std::map<std::string, PropertyValue>;
struct PropertyValue {
  std::variant<std::string, bool, std::vector<PropertyDictionary>> value;
};

// Keys of an aggregate device description and of its sub-tap entries.
inline constexpr const char* kAudioAggregateDeviceNameKey = "name";
inline constexpr const char* kAudioAggregateDeviceUIDKey = "uid";
inline constexpr const char* kAudioAggregateDeviceIsPrivateKey = "private";
inline constexpr const char* kAudioAggregateDeviceIsStackedKey = "stacked";
inline constexpr const char* kAudioAggregateDeviceTapAutoStartKey = "tapautostart";
inline constexpr const char* kAudioAggregateDeviceTapListKey = "taps";
inline constexpr const char* kAudioSubTapUIDKey = "uid";
inline constexpr const char* kAudioSubTapDriftCompensationKey = "drift";

using AudioObjectPropertyListenerBlock =
    std::function<void(std::uint32_t addressCount, const AudioObjectPropertyAddress* addresses)>;

struct AudioTimeStamp {
  double sampleTime = 0.0;
  std::uint64_t hostTime = 0;  // nanoseconds of the host clock; 0 when unknown
};

// The device's IO callback: (now, input data, input time, output data, output time).
using AudioDeviceIOBlock = std::function<void(
    const AudioTimeStamp& now, const AudioBufferList& inputData, const AudioTimeStamp& inputTime,
    AudioBufferList& outputData, const AudioTimeStamp& outputTime)>;

using AudioDeviceIOProcID = std::uint64_t;

// The hardware abstraction layer's calls for process taps and aggregate devices. Every call returns
// 0 on success or a non-zero status.
class CoreAudioHal {
 public:
  virtual ~CoreAudioHal() = default;

  virtual OSStatus createProcessTap(const TapDescription& description, AudioObjectID& outTapID) = 0;
  virtual OSStatus destroyProcessTap(AudioObjectID tapID) = 0;

  virtual OSStatus createAggregateDevice(const PropertyDictionary& description,
                                         AudioObjectID& outDeviceID) = 0;
  virtual OSStatus destroyAggregateDevice(AudioObjectID deviceID) = 0;

  // Reads a property into `data`; `ioDataSize` gives its size on entry and what was written on
  // exit.
  virtual OSStatus getPropertyData(AudioObjectID objectID,
                                   const AudioObjectPropertyAddress& address,
                                   std::uint32_t& ioDataSize, void* data) = 0;

  // The listener runs on `queue` whenever the property changes. A listener is identified by the
  // object, address, queue and the listener pointer together, for removal.
  virtual OSStatus addPropertyListenerBlock(
      AudioObjectID objectID, const AudioObjectPropertyAddress& address,
      std::shared_ptr<Queue> queue,
      std::shared_ptr<const AudioObjectPropertyListenerBlock> listener) = 0;
  virtual OSStatus removePropertyListenerBlock(
      AudioObjectID objectID, const AudioObjectPropertyAddress& address,
      std::shared_ptr<Queue> queue,
      std::shared_ptr<const AudioObjectPropertyListenerBlock> listener) = 0;

  // The block runs on `queue` for each IO cycle once the device is started with this id.
  virtual OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& outProcID, AudioObjectID deviceID,
                                           std::shared_ptr<Queue> queue,
                                           AudioDeviceIOBlock block) = 0;
  virtual OSStatus destroyIOProcID(AudioObjectID deviceID, AudioDeviceIOProcID procID) = 0;

  virtual OSStatus deviceStart(AudioObjectID deviceID, AudioDeviceIOProcID procID) = 0;
  // On return no further IO block is submitted to its queue.
  virtual OSStatus deviceStop(AudioObjectID deviceID, AudioDeviceIOProcID procID) = 0;
};

}  // namespace vellumor::platform
