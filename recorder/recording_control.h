#pragma once

#include <functional>
#include <optional>

#include "platform/error.h"

namespace vellumor {

// What the command line asks of a recording beyond its start.
struct RecordingOptions {
  // "--echo-cancel": the microphone's echo of the system audio is cancelled, and the speech gate
  // no longer mutes the microphone.
  bool echoCancellation = false;
};

// What the entry asks of the recorder: start once, stop on interrupt.
class RecordingControl {
 public:
  using StartCompletion = std::function<void(std::optional<platform::Error> error)>;

  virtual ~RecordingControl() = default;

  // Runs on the main queue; may wait without blocking it; completes once, with or without an error.
  virtual void start(StartCompletion completion) = 0;

  // Returns at once; the stop sequence runs on the main queue and calls `completion` there once.
  // Allowed in any state, also while start() waits and more than once.
  virtual void stop(std::function<void()> completion) = 0;
};

}  // namespace vellumor
