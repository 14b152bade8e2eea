/*
 * Turns repeated reports of a capture side's state into one log line per change, using two flags.
 */
#include "platform/linux/capture_health.h"

#include <utility>

#include "platform/log_line.h"

namespace vellumor::platform::pulse {

CaptureHealth::CaptureHealth(ProcessServices& process, std::string side)
    : process_(process), side_(std::move(side)) {}

void CaptureHealth::recording() {
  if (lost_) writeLogLine(process_, LogLevel::info, {side_, " capture is back"});
  lost_ = false;
  everRecorded_ = true;
}

void CaptureHealth::lost(const std::string& reason) {
  // A side that has never recorded stays silent, since there is nothing to lose yet; repeats are
  // swallowed too.
  if (!everRecorded_ || lost_) return;
  lost_ = true;
  writeLogLine(process_, LogLevel::warning,
               {side_, " capture lost (", reason, "); trying again until it is back"});
}

}  // namespace vellumor::platform::pulse
