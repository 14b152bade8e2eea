#pragma once

#include <functional>
#include <string>

#include "platform/dispatch.h"

namespace vellumor::platform::posix {

// Starts a detached thread named after `label` (cut to the system's limit) that runs `body`.
// Whatever `body` needs must be owned by it: the thread may outlive every other holder.
// User-interactive threads ask for a higher priority, background ones give theirs up; the
// request is dropped silently where the process may not raise it.
void startWorkerThread(const std::string& label, QualityOfService qos, std::function<void()> body);

}  // namespace vellumor::platform::posix
