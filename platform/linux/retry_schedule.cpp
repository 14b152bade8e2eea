/*
 * Hands the retry to the connection as a deferred call under this object's address, by which
 * cancelling withdraws it.
 */
#include "platform/linux/retry_schedule.h"

#include <utility>

namespace vellumor::platform::pulse {

namespace {
constexpr pa_usec_t kRetryDelay = 500 * PA_USEC_PER_MSEC;
}  // namespace

RetrySchedule::RetrySchedule(PulseConnection& connection, std::function<void()> attempt)
    : connection_(connection), attempt_(std::move(attempt)) {}

void RetrySchedule::arm() {
  if (armed_) return;
  armed_ = true;
  connection_.defer(this, kRetryDelay, [this] {
    // Cleared before the attempt, so that an attempt that fails can arm the next retry itself.
    armed_ = false;
    attempt_();
  });
}

void RetrySchedule::cancel() {
  connection_.cancelDeferred(this);
  armed_ = false;
}

}  // namespace vellumor::platform::pulse
