#pragma once

#include <memory>

#include "platform/dispatch.h"
#include "platform/posix/posix_queue.h"

namespace vellumor::platform::posix {

// A repeating timer on the steady clock. Each tick runs on the timer's queue's own thread; the next
// deadline is armed only once the tick has run, one interval after the previous deadline or at
// once if that has passed, so a late tick delays the next one and ticks never pile up. The leeway
// is accepted and not used: deadlines are kept as closely as the queue's thread can.
// Releasing the timer cancels it.
// Threads: configure with schedule() and setEventHandler() before resume(); cancel() may be called
// from any thread, including the handler itself.
class PosixTimerSource final : public TimerSource {
 public:
  explicit PosixTimerSource(std::shared_ptr<PosixQueue> queue);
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
