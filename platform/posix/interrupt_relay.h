#pragma once

#include <memory>

#include "platform/dispatch.h"

namespace vellumor::platform::posix {

// Installs a SIGINT handler for the rest of the process's life and submits `task` to `queue` once
// per delivery. The handler only writes a byte to a pipe; a watcher thread reads it and submits.
// No other signal's disposition is touched.
// Threads: call once per process, from any thread. Throws std::system_error if the pipe, the
// handler or the watcher cannot be set up.
void relayInterruptsTo(std::shared_ptr<Queue> queue, Task task);

}  // namespace vellumor::platform::posix
