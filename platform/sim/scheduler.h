#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch.h"

namespace vellumor::sim {

// Thrown to unwind the simulated process's stack once it has ended (exit, a fatal signal, or the
// end of the run). Only the world catches it; nothing else may swallow it.
struct ProcessEnded {};

// How the process ended.
struct ProcessEnding {
  std::optional<int> exitStatus;
  std::optional<int> killedBySignal;
};

// Stops the simulation at a misuse that would hang or crash the real platform (a sync onto the
// serial queue the caller runs on, a second tap on one bus …).
[[noreturn]] void simulationFault(const std::string& what);

class Scheduler;

// One dispatch queue: a lane of the scheduler. Serial lanes run their items in submission order,
// one at a time; the global (concurrent) lanes make no ordering promise, although the single
// thread happens to run them in order too.
class Lane final : public platform::Queue, public std::enable_shared_from_this<Lane> {
 public:
  Lane(Scheduler& scheduler, std::string label, bool serial);

  const std::string& label() const override { return label_; }
  bool serial() const { return serial_; }

  void async(platform::Task task) override;
  // Runs the items submitted before this call (serial lanes), then `task` inline, as a serial
  // queue's sync would after waiting its turn.
  void sync(const platform::Task& task) override;
  void asyncAfter(platform::Duration delay, platform::Task task) override;
  // The innermost running item decides: inside a sync onto another lane, that lane is current.
  bool isCurrent() const override;
  bool runHereIfIdle(const platform::Task& task) override;

 private:
  friend class Scheduler;
  struct Item {
    std::uint64_t order = 0;
    platform::Task task;
  };

  Scheduler& scheduler_;
  std::string label_;
  bool serial_;
  std::deque<Item> waiting_;
  int activeDepth_ = 0;  // > 0 while one of its items runs (sync may nest)
};

// Told when an item starts and ends on a lane (items run in place by sync() included), and when
// the scheduler's own bookkeeping runs inside an item, so that a test can tell the product's work
// from the simulation's (to count what the product allocates, for one).
class LaneObserver {
 public:
  virtual ~LaneObserver() = default;
  virtual void entered(const Lane& lane) = 0;
  virtual void left(const Lane& lane) = 0;
  virtual void bookkeeping(bool begins) = 0;
};

// The virtual clock and everything waiting on it. Ready items run in submission order; timed
// events run at their due time, ties broken by the order they were scheduled. The clock moves
// only when nothing is ready.
class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  platform::Duration now() const { return now_; }

  // `task` becomes ready on `lane` now.
  void submit(const std::shared_ptr<Lane>& lane, platform::Task task);
  // `action` runs outside any lane at `due` (not before now). Actions that hand work to a queue
  // submit it there.
  void at(platform::Duration due, platform::Task action);
  void runInline(Lane& lane, const platform::Task& task);
  bool runHereIfIdle(Lane& lane, const platform::Task& task);

  const platform::Queue* currentQueue() const;

  // Records the end and unwinds the caller's stack with ProcessEnded.
  [[noreturn]] void end(ProcessEnding ending);
  bool ended() const { return ending_.has_value(); }
  const std::optional<ProcessEnding>& ending() const { return ending_; }

  // Runs until the process ends or nothing is ready or due by `limit`; the clock is then at the
  // last event run (not moved on to `limit`).
  void runUntil(platform::Duration limit);
  // Moves the clock forward to `time` (never back).
  void advanceTo(platform::Duration time);

  std::size_t pendingCount() const;
  // Null stops the observing.
  void observeLanes(LaneObserver* observer) { observer_ = observer; }
  // Drops every waiting item and event; work they release may schedule more, which is dropped too.
  void discardAll();

 private:
  struct ReadyRef {
    std::shared_ptr<Lane> lane;
    std::uint64_t order = 0;
  };
  class ActiveLane;
  class Bookkeeping;

  void runNextReady();
  void runItem(Lane& lane);

  platform::Duration now_{};
  std::uint64_t nextOrder_ = 1;
  std::deque<ReadyRef> ready_;
  std::size_t waitingItems_ = 0;
  std::map<std::pair<platform::Duration, std::uint64_t>, platform::Task> timed_;
  std::vector<const Lane*> active_;
  std::optional<ProcessEnding> ending_;
  LaneObserver* observer_ = nullptr;
};

}  // namespace vellumor::sim
