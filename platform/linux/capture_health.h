#pragma once

#include <string>

#include "platform/process.h"

namespace vellumor::platform::pulse {

// Tells the host once when a capture side that was recording stops, and once when it records
// again, however many attempts lie between.
// Thread rules: one thread at a time (the connection's lock held).
class CaptureHealth {
 public:
  // `side` names the side in the lines, as "Microphone" or "System audio".
  CaptureHealth(ProcessServices& process, std::string side);

  void recording();
  void lost(const std::string& reason);

 private:
  ProcessServices& process_;
  std::string side_;
  bool everRecorded_ = false;
  bool lost_ = false;
};

}  // namespace vellumor::platform::pulse
