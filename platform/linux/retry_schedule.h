#pragma once

#include <functional>

#include "platform/linux/pulse_connection.h"

namespace vellumor::platform::pulse {

// One retry of a capture at a time: arming it while it is armed changes nothing, so however many
// attempts fail, one schedule runs.
// Thread rules: with the connection's lock held; the attempt runs on the library's thread. The
// owner cancels it before it goes.
class RetrySchedule {
 public:
  RetrySchedule(PulseConnection& connection, std::function<void()> attempt);

  // Runs the attempt once, half a second from now, unless it is armed already.
  void arm();
  // On return the attempt does not run (until armed again).
  void cancel();

 private:
  PulseConnection& connection_;
  std::function<void()> attempt_;
  bool armed_ = false;
};

}  // namespace vellumor::platform::pulse
