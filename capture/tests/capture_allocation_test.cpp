// In steady state the capture paths allocate nothing: the IO block, the microphone tap and the
// moves of their samples into the rings.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "pipeline/tests/allocation_counter.h"
#include "pipeline/tests/counting_process.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;
using testing_support::AllocationScope;
using testing_support::countAllocationsOnThisThread;

// Counts allocations only inside items of the capture paths' queues, and never inside the
// simulation's own bookkeeping there; notes how many such items ran, so the count cannot pass
// for want of work.
class CapturePathCounter final : public sim::LaneObserver {
 public:
  enum Path { tapIoBlock, microphoneTap, ringMoves, pathCount };

  void entered(const sim::Lane& lane) override {
    if (const auto path = pathOf(lane)) {
      ++itemsRun[*path];
      ++depth_;
    }
    update();
  }
  void left(const sim::Lane& lane) override {
    if (pathOf(lane)) --depth_;
    update();
  }
  void bookkeeping(bool begins) override {
    bookkeeping_ += begins ? 1 : -1;
    update();
  }

  int itemsRun[pathCount] = {};

 private:
  static std::optional<Path> pathOf(const sim::Lane& lane) {
    const std::string_view label = lane.label();
    if (label.ends_with(".audio.tap")) return tapIoBlock;
    if (label.starts_with("audio.engine.io.")) return microphoneTap;
    if (label == "audio.interleave") return ringMoves;
    return std::nullopt;
  }
  void update() const { countAllocationsOnThisThread(depth_ > 0 && bookkeeping_ == 0); }

  int depth_ = 0;
  int bookkeeping_ = 0;
};

TEST(CaptureAllocationTest, TenSecondsOfRecordingAfterTheFirstAllocateNothingOnTheCapturePaths) {
  // Counting is switched on only inside the capture paths' items.
  countAllocationsOnThisThread(false);
  sim::SimWorld world{sim::Scenario{}};
  testing_support::CountingProcess output;
  const platform::Platform platform = testing_support::withProcess(world.platform(), output);
  const auto recorder = Recorder::make(platform);
  bool started = false;
  recorder->start([&](std::optional<platform::Error> error) {
    ASSERT_EQ(error, std::nullopt);
    started = true;
  });
  world.runUntilIdle();
  ASSERT_TRUE(started);
  world.runFor(1s);

  CapturePathCounter counter;
  const AllocationScope scope;
  world.observeLanes(&counter);
  world.runFor(10s);
  world.observeLanes(nullptr);
  const std::size_t allocations = scope.allocations();
  countAllocationsOnThisThread(true);

  EXPECT_EQ(allocations, 0u);
  // 10 ms IO cycles, 4096-frame microphone blocks, and at least one ring move per tick.
  EXPECT_GE(counter.itemsRun[CapturePathCounter::tapIoBlock], 900);
  EXPECT_GE(counter.itemsRun[CapturePathCounter::microphoneTap], 100);
  EXPECT_GE(counter.itemsRun[CapturePathCounter::ringMoves], 500);
  recorder->stop([] {});
  world.runUntilIdle();
}

}  // namespace
}  // namespace vellumor
