/*
 * Runs queued work on one thread in virtual time. Work submitted to a lane waits in that lane,
 * while a reference in a shared ready list fixes the order across lanes; timed actions sit in a
 * map keyed by due time and submission number. The run loop empties the ready list before it lets
 * the clock jump to the next timed action, so equal input gives equal order. Ending the process
 * throws, which unwinds the running items back to the loop.
 */
#include "platform/sim/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vellumor::sim {

void simulationFault(const std::string& what) {
  std::fprintf(stderr, "simulation fault: %s\n", what.c_str());
  std::abort();
}

Lane::Lane(Scheduler& scheduler, std::string label, bool serial)
    : scheduler_(scheduler), label_(std::move(label)), serial_(serial) {}

void Lane::async(platform::Task task) { scheduler_.submit(shared_from_this(), std::move(task)); }

void Lane::sync(const platform::Task& task) { scheduler_.runInline(*this, task); }

bool Lane::runHereIfIdle(const platform::Task& task) {
  return scheduler_.runHereIfIdle(*this, task);
}

// Negative delays count as zero. When the time comes the task is queued on the lane, not run
// directly, so it keeps its place behind work already waiting there. The captured `self` keeps the
// lane alive until then.
void Lane::asyncAfter(platform::Duration delay, platform::Task task) {
  scheduler_.at(scheduler_.now() + std::max(delay, platform::Duration::zero()),
                [self = shared_from_this(), task = std::move(task)]() mutable {
                  self->async(std::move(task));
                });
}

bool Lane::isCurrent() const { return scheduler_.currentQueue() == this; }

// Marks a lane as running for the life of one item, also when the item unwinds.
class Scheduler::ActiveLane {
 public:
  // The lane is already current when the observer hears `entered` and still current when it hears
  // `left`, since the destructor undoes the steps in reverse.
  ActiveLane(Scheduler& scheduler, Lane& lane) : scheduler_(scheduler), lane_(lane) {
    ++lane_.activeDepth_;
    scheduler_.active_.push_back(&lane_);
    if (scheduler_.observer_) scheduler_.observer_->entered(lane_);
  }
  ~ActiveLane() {
    if (scheduler_.observer_) scheduler_.observer_->left(lane_);
    scheduler_.active_.pop_back();
    --lane_.activeDepth_;
  }
  ActiveLane(const ActiveLane&) = delete;
  ActiveLane& operator=(const ActiveLane&) = delete;

 private:
  Scheduler& scheduler_;
  Lane& lane_;
};

// Marks the scheduler's own work done inside an item, for the observer.
class Scheduler::Bookkeeping {
 public:
  explicit Bookkeeping(const Scheduler& scheduler) : observer_(scheduler.observer_) {
    if (observer_) observer_->bookkeeping(true);
  }
  ~Bookkeeping() {
    if (observer_) observer_->bookkeeping(false);
  }
  Bookkeeping(const Bookkeeping&) = delete;
  Bookkeeping& operator=(const Bookkeeping&) = delete;

 private:
  LaneObserver* observer_;
};

// The same order number goes into the lane and the ready list; runNextReady() compares the two to
// recognise items that a sync has already run.
void Scheduler::submit(const std::shared_ptr<Lane>& lane, platform::Task task) {
  const Bookkeeping bookkeeping(*this);
  const std::uint64_t order = nextOrder_++;
  lane->waiting_.push_back({order, std::move(task)});
  ready_.push_back({lane, order});
  ++waitingItems_;
}

// A due time in the past is moved to now. The order number makes keys unique and runs actions due
// at the same moment in submission order.
void Scheduler::at(platform::Duration due, platform::Task action) {
  const Bookkeeping bookkeeping(*this);
  timed_.emplace(std::make_pair(std::max(due, now_), nextOrder_++), std::move(action));
}

void Scheduler::runInline(Lane& lane, const platform::Task& task) {
  if (lane.serial_) {
    if (lane.activeDepth_ > 0)
      simulationFault("sync onto serial queue '" + lane.label_ + "' from itself");
    // A serial queue's sync waits for the items submitted before it.
    for (std::size_t earlier = lane.waiting_.size(); earlier > 0 && !lane.waiting_.empty();
         --earlier) {
      runItem(lane);
    }
  }
  ActiveLane active(*this, lane);
  task();
}

// Refuses instead of waiting: false means that the task has not run and is still the caller's to
// submit.
bool Scheduler::runHereIfIdle(Lane& lane, const platform::Task& task) {
  if (!lane.serial_ || lane.activeDepth_ > 0 || !lane.waiting_.empty()) return false;
  ActiveLane active(*this, lane);
  task();
  return true;
}

const platform::Queue* Scheduler::currentQueue() const {
  return active_.empty() ? nullptr : active_.back();
}

void Scheduler::end(ProcessEnding ending) {
  // The first ending is kept if a second one is reported while the stack unwinds.
  if (!ending_) ending_ = ending;
  throw ProcessEnded{};
}

void Scheduler::runItem(Lane& lane) {
  // The item leaves the lane before it runs, because its task may submit to the same lane or drain
  // it.
  Lane::Item item = std::move(lane.waiting_.front());
  lane.waiting_.pop_front();
  --waitingItems_;
  ActiveLane active(*this, lane);
  item.task();
}

void Scheduler::runNextReady() {
  ReadyRef next = std::move(ready_.front());
  ready_.pop_front();
  // A sync may already have run this item.
  if (next.lane->waiting_.empty() || next.lane->waiting_.front().order != next.order) return;
  runItem(*next.lane);
}

void Scheduler::runUntil(platform::Duration limit) {
  try {
    while (!ending_) {
      if (!ready_.empty()) {
        runNextReady();
        continue;
      }
      // An action due exactly at `limit` still runs. Returning here leaves the clock at the last
      // action; advanceTo() moves it further.
      if (timed_.empty() || timed_.begin()->first.first > limit) return;
      auto event = timed_.extract(timed_.begin());
      now_ = std::max(now_, event.key().first);
      event.mapped()();
    }
  } catch (const ProcessEnded&) {
    // The ending is recorded; nothing else runs.
  }
}

void Scheduler::advanceTo(platform::Duration time) { now_ = std::max(now_, time); }

std::size_t Scheduler::pendingCount() const { return waitingItems_ + timed_.size(); }

void Scheduler::discardAll() {
  // Destroying a task may release objects whose destructors schedule again: repeat until empty.
  while (!ready_.empty() || !timed_.empty()) {
    // Both containers are moved to locals first, so that destructors which schedule again add to
    // the fresh members and not to a container being destroyed.
    auto ready = std::move(ready_);
    auto timed = std::move(timed_);
    ready_.clear();
    timed_.clear();
    for (auto& ref : ready) {
      auto items = std::move(ref.lane->waiting_);
      ref.lane->waiting_.clear();
    }
  }
  // Dropped items never went through runItem(), which does the counting down, so the count is
  // reset here.
  waitingItems_ = 0;
}

}  // namespace vellumor::sim
