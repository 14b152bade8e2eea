#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/dispatch.h"
#include "platform/sim/scheduler.h"

namespace vellumor::sim {

// Dispatch on the scheduler: every queue is a lane, timers are timed events.
class SimDispatch final : public platform::Dispatch {
 public:
  // `runMainThread` serves the main queue until the process ends or the run is over.
  SimDispatch(Scheduler& scheduler, std::function<void()> runMainThread);

  std::shared_ptr<platform::Queue> mainQueue() override { return main_; }
  std::shared_ptr<platform::Queue> makeSerialQueue(std::string label,
                                                   platform::QualityOfService qos) override;
  std::shared_ptr<platform::Queue> globalQueue(platform::QualityOfService qos) override;
  std::unique_ptr<platform::TimerSource> makeTimer(std::shared_ptr<platform::Queue> queue) override;
  [[noreturn]] void runMainQueueForever() override;

  const std::shared_ptr<Lane>& mainLane() const { return main_; }

 private:
  Scheduler& scheduler_;
  std::function<void()> runMainThread_;
  std::shared_ptr<Lane> main_;
  std::map<platform::QualityOfService, std::shared_ptr<Lane>> globals_;
};

// A repeating timer that fires exactly on its deadlines (leeway is never used) and hands its
// handler to its queue.
class SimTimer final : public platform::TimerSource {
 public:
  SimTimer(Scheduler& scheduler, std::shared_ptr<platform::Queue> queue);
  // A timer that is released stops, as an unreferenced source does.
  ~SimTimer() override;

  void schedule(platform::Duration firstDeadlineFromNow, platform::Duration interval,
                platform::Duration leeway) override;
  void setEventHandler(platform::Task handler) override;
  void resume() override;
  void cancel() override;

 private:
  struct State {
    // Shared, so that a firing takes its own reference without copying the handler's captures.
    std::shared_ptr<const platform::Task> handler;
    platform::Duration deadline{};
    platform::Duration interval{};
    bool resumed = false;
    bool cancelled = false;
    std::uint64_t generation = 0;  // a new schedule() makes pending firings stale
  };
  static void arm(Scheduler& scheduler, const std::shared_ptr<platform::Queue>& queue,
                  const std::shared_ptr<State>& state);

  Scheduler& scheduler_;
  std::shared_ptr<platform::Queue> queue_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellumor::sim
