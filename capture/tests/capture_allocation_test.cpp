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
using test::AllocationScope;
using test::countAllocationsOnThisThread;

// Counts allocations only inside items of the audio paths' queues (capture, ring moves, the tick),
// and never inside the simulation's own bookkeeping there; notes how many such items ran, so the
// count cannot pass for want of work.
class AudioPathCounter final : public sim::LaneObserver {
 public:
  enum Path { tapIoBlock, microphoneTap, ringMoves, mixingTick, pathCount };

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
    if (label == "audio.timer") return mixingTick;
    return std::nullopt;
  }
  void update() const { countAllocationsOnThisThread(depth_ > 0 && bookkeeping_ == 0); }

  int depth_ = 0;
  int bookkeeping_ = 0;
};

TEST(AudioPathAllocationTest, TenSecondsOfRecordingAfterTheFirstAllocateNothingOnTheAudioPaths) {
  // Counting is switched on only inside the audio paths' items.
  countAllocationsOnThisThread(false);
  sim::SimWorld world{sim::Scenario{}};
  test::CountingProcess output;
  const platform::Platform platform = test::withProcess(world.platform(), output);
  const auto recorder = Recorder::make(platform);
  bool started = false;
  recorder->start([&](std::optional<platform::Error> error) {
    ASSERT_EQ(error, std::nullopt);
    started = true;
  });
  world.runUntilIdle();
  ASSERT_TRUE(started);
  world.runFor(1s);

  AudioPathCounter counter;
  const AllocationScope scope;
  world.observeLanes(&counter);
  world.runFor(10s);
  world.observeLanes(nullptr);
  const std::size_t allocations = scope.allocations();
  countAllocationsOnThisThread(true);

  EXPECT_EQ(allocations, 0u);
  // 10 ms IO cycles, 4096-frame microphone blocks, and at least one ring move per tick.
  EXPECT_GE(counter.itemsRun[AudioPathCounter::tapIoBlock], 900);
  EXPECT_GE(counter.itemsRun[AudioPathCounter::microphoneTap], 100);
  EXPECT_GE(counter.itemsRun[AudioPathCounter::ringMoves], 500);
  EXPECT_GE(counter.itemsRun[AudioPathCounter::mixingTick], 500);
  recorder->stop([] {});
  world.runUntilIdle();
}

}  // namespace
}  // namespace vellumor
