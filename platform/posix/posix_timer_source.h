#pragma once

#include <memory>

#include "platform/dispatch.h"
#include "platform/posix/posix_queue.h"

namespace vellumor::platform::posix {

// A repeating timer on the steady clock. Each tick runs as timed work on the thread serving the
// timer's queue (no thread in between). The next deadline is armed once the tick has run, one
// interval after the previous deadline, so late ticks are made up straight away and the ticks keep
// time on average; after a stall of many intervals (the machine slept) the schedule restarts from
// now instead of catching up in a burst. The leeway is accepted and not used: deadlines are kept as
// closely as the queue's thread can.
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
