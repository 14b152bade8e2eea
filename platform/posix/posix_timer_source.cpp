#include "platform/posix/posix_timer_source.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vellumor::platform::posix {

namespace {
// Ticks missed in a stall longer than this are given up rather than made up in a burst.
constexpr int kMostTicksMadeUp = 50;
}  // namespace

// Shared by the timer and its scheduled ticks, so a tick in flight outlives a released timer.
struct PosixTimerSource::State final : TimedWork, std::enable_shared_from_this<State> {
  std::shared_ptr<PosixQueue> queue;

  std::mutex mutex;
  Duration firstDelay{};
  Duration interval{};
  // Shared, so that a tick takes its own reference without copying the handler's captures.
  std::shared_ptr<const Task> handler;
  SteadyTime deadline;
  bool resumed = false;
  bool cancelled = false;

  // The queue's own thread wakes for the tick: no thread in between.
  void arm(SteadyTime due) { queue->armAt(due, shared_from_this()); }

  void fire() override { tick(); }

  // Timer queue: runs the handler unless cancelled meanwhile, then arms the next deadline.
  // Deadlines advance by whole intervals, so a late tick is made up straight away and the ticks
  // keep time on average; after a long stall (the machine slept) the schedule restarts from now
  // instead.
  void tick() {
    std::shared_ptr<const Task> current;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      current = handler;
    }
    if (current && *current) (*current)();

    std::lock_guard lock(mutex);
    if (cancelled || interval <= Duration::zero()) return;
    deadline += interval;
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now - deadline > kMostTicksMadeUp * interval) deadline = now;
    arm(deadline);
  }
};

PosixTimerSource::PosixTimerSource(std::shared_ptr<PosixQueue> queue)
    : state_(std::make_shared<State>()) {
  state_->queue = std::move(queue);
}

PosixTimerSource::~PosixTimerSource() { cancel(); }

void PosixTimerSource::schedule(Duration firstDeadlineFromNow, Duration interval,
                                Duration /*leeway*/) {
  std::lock_guard lock(state_->mutex);
  state_->firstDelay = firstDeadlineFromNow;
  state_->interval = interval;
}

void PosixTimerSource::setEventHandler(Task handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::make_shared<const Task>(std::move(handler));
}

void PosixTimerSource::resume() {
  std::lock_guard lock(state_->mutex);
  if (state_->resumed || state_->cancelled) return;
  state_->resumed = true;
  state_->deadline = std::chrono::steady_clock::now() + state_->firstDelay;
  state_->arm(state_->deadline);
}

void PosixTimerSource::cancel() {
  std::shared_ptr<const Task> released;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    released = std::move(state_->handler);
  }
  // The handler's captures are let go outside the lock: they may own what cancels this timer.
}

}  // namespace vellumor::platform::posix
