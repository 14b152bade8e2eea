#pragma once

#include <memory>
#include <utility>

#include "platform/dispatch.h"

namespace vellumor {

// Wraps `continuation` so that, whichever thread the platform answers on, it runs as a work item on
// `queue`. The one-shot modes use it to resume on the main queue after each wait without blocking
// it.
template <typename... Args, typename Continuation>
auto resumeOn(std::shared_ptr<platform::Queue> queue, Continuation continuation) {
  return [queue = std::move(queue),
          continuation = std::move(continuation)](Args... arguments) mutable {
    queue->async([continuation, ... arguments = std::move(arguments)]() mutable {
      continuation(std::move(arguments)...);
    });
  };
}

}  // namespace vellumor
