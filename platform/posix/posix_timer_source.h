#pragma once

#include <memory>

#include "platform/dispatch.h"
#include "platform/posix/delayed_scheduler.h"

namespace vellumor::platform::posix {

// A repeating timer on the steady clock. Each tick is submitted to the timer's queue; the next
// deadline is armed only once the tick has run, one interval after the previous deadline or at
// once if that has passed, so a late tick delays the next one and ticks never pile up. The leeway
// is accepted and not used: deadlines are kept as closely as the scheduler thread can.
// Releasing the timer cancels it.
// Threads: configure with schedule() and setEventHandler() before resume(); cancel() may be called
// from any thread, including the handler itself.
class PosixTimerSource final : public TimerSource {
 public:
  PosixTimerSource(std::shared_ptr<Queue> queue, std::shared_ptr<DelayedScheduler> scheduler);
  ~PosixTimerSource() override;
  PosixTimerSource(const PosixTimerSource&) = delete;
  PosixTimerSource& operator=(const PosixTimerSource&) = delete;

  void schedule(Duration firstDeadlineFromNow, Duration interval, Duration leeway) override;
  void setEventHandler(Task handler) override;
  void resume() override;
  void cancel() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vellumor::platform::posix
