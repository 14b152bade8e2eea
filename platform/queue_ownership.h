#pragma once

#include "platform/dispatch.h"

namespace vellumor::platform {

// Ends the process with a message naming `queue` and the place that needed it. Called by
// VELLUMOR_ASSERT_ON_QUEUE only.
[[noreturn]] void reportWrongQueue(const Queue& queue, const char* file, int line);

}  // namespace vellumor::platform

// State that a comment gives to one queue is touched only by that queue's items: this turns the
// comment into a check. Debug and sanitizer builds abort when the caller is not an item of `queue`
// (a Queue, not a pointer); release builds compile the check and its argument away.
#ifdef NDEBUG
#define VELLUMOR_ASSERT_ON_QUEUE(queue) static_cast<void>(0)
#else
#define VELLUMOR_ASSERT_ON_QUEUE(queue)                                   \
  do {                                                                    \
    const ::vellumor::platform::Queue& owner_ = (queue);                  \
    if (!owner_.isCurrent()) {                                            \
      ::vellumor::platform::reportWrongQueue(owner_, __FILE__, __LINE__); \
    }                                                                     \
  } while (false)
#endif
