#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse_connection.h"

namespace vellumor::platform::pulse {

// What the services need to know of one sink or source.
struct DeviceInfo {
  std::string name;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::string monitorSourceName;  // sinks: the source that records what the sink plays
  bool isMonitor = false;         // sources: records a sink's output rather than an input
  bool operator==(const DeviceInfo&) const = default;
};

using DeviceAnswer = std::function<void(std::optional<DeviceInfo>)>;
using DeviceListAnswer = std::function<void(std::vector<DeviceInfo>)>;

// Server questions. Call with the connection's lock held and the connection ready. The answer
// comes once, on the library's thread (or at once when the question cannot be asked); none comes
// when the connection dies first. An unknown or empty name answers none.
void querySink(PulseConnection& connection, const std::string& name, DeviceAnswer answer);
void querySource(PulseConnection& connection, const std::string& name, DeviceAnswer answer);

}  // namespace vellumor::platform::pulse
