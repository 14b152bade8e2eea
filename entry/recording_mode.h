#pragma once

#include <memory>

#include "platform/platform.h"
#include "recorder/recording_control.h"

namespace vellumor {

// Schedules the recording start on the main queue and turns every SIGINT into a stop sequence.
// The start reports "OK started stream-only", or "ERR <description>" and exit status 1; a stop
// reports "OK stopped" and exit status 0. Keeps `recorder` for the rest of the process's life.
// Call on the main thread before the main queue is served.
void beginRecordingMode(const platform::Platform& platform,
                        std::shared_ptr<RecordingControl> recorder);

}  // namespace vellumor
