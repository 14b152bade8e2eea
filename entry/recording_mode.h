#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"
#include "recorder/recording_control.h"

namespace vellumor {

// Turns every SIGINT into a stop sequence, announces "READY", makes the recorder with
// `makeRecorder` (given `options`) and schedules its start on the main queue, in that order. The
// start reports "OK started stream-only", or "ERR <description>" and exit status 1; a stop reports
// "OK stopped" and exit status 0. Keeps the recorder for the rest of the process's life. Call on
// the main thread before the main queue is served.
void beginRecordingMode(
    const platform::Platform& platform, const RecordingOptions& options,
    const std::function<std::shared_ptr<RecordingControl>(const RecordingOptions&)>& makeRecorder);

}  // namespace vellumor
