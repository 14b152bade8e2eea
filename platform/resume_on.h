#pragma once

#include <memory>
#include <utility>

#include "platform/dispatch.h"

namespace vellumor::platform {

// Wraps `continuation` so that, whichever thread the platform answers on, it runs as a work item on
// `queue`: the one way back to the queue that owns the caller's state after an asynchronous answer
// (permission, screen capture start and stop) without blocking that queue meanwhile.
template <typename... Args, typename Continuation>
auto resumeOn(std::shared_ptr<Queue> queue, Continuation continuation) {
  return [queue = std::move(queue),
          continuation = std::move(continuation)](Args... arguments) mutable {
    queue->async([continuation, ... arguments = std::move(arguments)]() mutable {
      continuation(std::move(arguments)...);
    });
  };
}

}  // namespace vellumor::platform
