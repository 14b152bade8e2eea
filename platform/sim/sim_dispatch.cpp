/*
 * Puts dispatch queues and timers onto the virtual-time scheduler. A queue is a lane on that
 * scheduler, and a timer is a chain of scheduler events: each event hands the handler to the
 * timer's queue and books the next one. The timer and its booked events share one state object, so
 * an event that outlasts the timer still sees the cancellation made by the destructor.
 */
#include "platform/sim/sim_dispatch.h"

namespace vellumor::sim {

namespace {

std::string globalLabel(platform::QualityOfService qos) {
  switch (qos) {
    case platform::QualityOfService::background:
      return "global.background";
    case platform::QualityOfService::utility:
      return "global.utility";
    case platform::QualityOfService::userInitiated:
      return "global.user-initiated";
    case platform::QualityOfService::userInteractive:
      return "global.user-interactive";
    case platform::QualityOfService::unspecified:
      break;
  }
  return "global.default";
}

}  // namespace

SimDispatch::SimDispatch(Scheduler& scheduler, std::function<void()> runMainThread)
    : scheduler_(scheduler),
      runMainThread_(std::move(runMainThread)),
      main_(std::make_shared<Lane>(scheduler, "main", true)) {}

std::shared_ptr<platform::Queue> SimDispatch::makeSerialQueue(std::string label,
                                                              platform::QualityOfService) {
  return std::make_shared<Lane>(scheduler_, std::move(label), true);
}

std::shared_ptr<platform::Queue> SimDispatch::globalQueue(platform::QualityOfService qos) {
  auto& lane = globals_[qos];
  // The lane is made on first use and kept, so later requests for the same class of service get
  // the same queue.
  if (!lane) lane = std::make_shared<Lane>(scheduler_, globalLabel(qos), false);
  return lane;
}

std::unique_ptr<platform::TimerSource> SimDispatch::makeTimer(
    std::shared_ptr<platform::Queue> queue) {
  return std::make_unique<SimTimer>(scheduler_, std::move(queue));
}

void SimDispatch::runMainQueueForever() {
  // Returns once the run is over; the throw then unwinds the program up to SimWorld::run, which
  // catches it.
  runMainThread_();
  throw ProcessEnded{};
}

SimTimer::SimTimer(Scheduler& scheduler, std::shared_ptr<platform::Queue> queue)
    : scheduler_(scheduler), queue_(std::move(queue)) {}

SimTimer::~SimTimer() { cancel(); }

void SimTimer::schedule(platform::Duration firstDeadlineFromNow, platform::Duration interval,
                        platform::Duration) {
  state_->deadline = scheduler_.now() + firstDeadlineFromNow;
  state_->interval = interval;
  // Raised before arming, so the new event carries the new number and events booked earlier drop
  // out at their check.
  ++state_->generation;
  if (state_->resumed) arm(scheduler_, queue_, state_);
}

void SimTimer::setEventHandler(platform::Task handler) {
  state_->handler = std::make_shared<const platform::Task>(std::move(handler));
}

void SimTimer::resume() {
  if (state_->resumed) return;
  state_->resumed = true;
  arm(scheduler_, queue_, state_);
}

void SimTimer::cancel() { state_->cancelled = true; }

void SimTimer::arm(Scheduler& scheduler, const std::shared_ptr<platform::Queue>& queue,
                   const std::shared_ptr<State>& state) {
  scheduler.at(state->deadline, [&scheduler, queue, state, generation = state->generation] {
    // Leaving here also ends the chain, since the next event is booked only further down.
    if (state->cancelled || generation != state->generation) return;
    queue->async([state] {
      // Checked again because cancel() may come after the handler was queued but before the queue
      // ran it.
      if (state->cancelled) return;
      // Its own reference, so the handler may replace itself while it runs.
      const std::shared_ptr<const platform::Task> handler = state->handler;
      if (handler && *handler) (*handler)();
    });
    if (state->interval > platform::Duration::zero()) {
      // Counted from the last deadline: a first deadline of 100 ms with a 20 ms interval fires at
      // 100, 120 and 140 ms. A zero interval fires once.
      state->deadline += state->interval;
      arm(scheduler, queue, state);
    }
  });
}

}  // namespace vellumor::sim
