#include "pipeline/drift_controller.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellumor {
namespace {

constexpr int kTicksPerSecond = 50;

// A ring drained at 960 samples a tick and filled by a writer `ppm` off, through a reader
// consuming 960 x (1 + offset) per tick: the loop the controller closes. The controller sees the
// fill plus `swing`, a sawtooth like block-wise deliveries make (swing x the tick's place in a
// 7-tick cycle, centred).
struct Loop {
  double fill = 2000.0;
  double swing = 0.0;
  DriftController controller;
  double worstOffset = 0.0;
  double worstStep = 0.0;
  double worstError = 0.0;
  double lowestOffset = 1.0;
  double highestOffset = -1.0;
  int tick = 0;

  void run(double ppm, int ticks, double target = 2000.0) {
    worstError = 0.0;
    lowestOffset = 1.0;
    highestOffset = -1.0;
    for (int end = tick + ticks; tick < end; ++tick) {
      const double seen = fill + swing * (double(tick % 7) / 6.0 - 0.5);
      const double before = controller.offset();
      const double offset = controller.update(seen, target, swing);
      worstOffset = std::max(worstOffset, std::fabs(offset));
      worstStep = std::max(worstStep, std::fabs(offset - before));
      worstError = std::max(worstError, std::fabs(controller.smoothedFill() - target));
      lowestOffset = std::min(lowestOffset, offset);
      highestOffset = std::max(highestOffset, offset);
      fill += 960.0 * (1.0 + ppm * 1e-6) - 960.0 * (1.0 + offset);
    }
  }
};

// Whatever the clock, the first start learns it within two minutes; from then on the fill stays
// within its band, the ratio moves at most twice in the next half hour and holds still through
// its last quarter hour, by when the estimate is within 1 ppm: for writers of 5 ms and of 20 ms
// blocks.
TEST(DriftControllerTest, LearnsTheClockThenHoldsTheRatioStillWithTheFillInItsBand) {
  for (const double swing : {240.0, 960.0}) {
    for (const double ppm : {-500.0, -100.0, 0.0, 300.0, 800.0}) {
      Loop loop;
      loop.swing = swing;
      loop.controller.settle(2000.0);
      loop.run(ppm, 2 * 60 * kTicksPerSecond);
      EXPECT_NEAR(loop.controller.clockOffsetPpm(), ppm, 10.0) << ppm << ", " << swing;
      EXPECT_LE(loop.worstOffset, DriftController::kMaxOffset) << ppm;
      EXPECT_LE(loop.worstStep, 5e-6 + 1e-12) << ppm;
      int moves = 0;
      for (int minute = 0; minute < 15; ++minute) {
        loop.run(ppm, 60 * kTicksPerSecond);
        moves += loop.highestOffset != loop.lowestOffset;
        EXPECT_LE(loop.worstError, 1.25 * loop.controller.deadBand()) << ppm << ", " << swing;
      }
      EXPECT_LE(moves, 2) << ppm << ", " << swing;
      loop.run(ppm, 15 * 60 * kTicksPerSecond);
      EXPECT_EQ(loop.highestOffset, loop.lowestOffset) << ppm << ", " << swing;
      EXPECT_LE(loop.worstError, loop.controller.deadBand()) << ppm << ", " << swing;
      EXPECT_NEAR(loop.controller.clockOffsetPpm(), ppm, 1.0) << ppm << ", " << swing;
    }
  }
}

// Once holding, a 10 ms error (the target moved, for a writer of 5 ms blocks) is undone within
// about a minute by a gliding ratio, which then holds still again.
TEST(DriftControllerTest, UndoesA10MsErrorWithinAboutAMinute) {
  for (const double step : {-480.0, 480.0}) {
    Loop loop;
    loop.swing = 240.0;
    loop.controller.settle(2000.0);
    loop.run(200.0, 2 * 60 * kTicksPerSecond);
    loop.run(200.0, 60 * kTicksPerSecond, 2000.0 + step);
    EXPECT_LE(std::fabs(loop.controller.smoothedFill() - 2000.0 - step), 96.0) << step;
    EXPECT_LE(loop.worstStep, 5e-6 + 1e-12);
    loop.run(200.0, 10 * 60 * kTicksPerSecond, 2000.0 + step);
    EXPECT_EQ(loop.highestOffset, loop.lowestOffset) << step;
    EXPECT_NEAR(loop.controller.clockOffsetPpm(), 200.0, 2.0) << step;
  }
}

// Before any books (never settled, or just settled) the estimate is the one learnt before: a
// number, reported as such.
TEST(DriftControllerTest, ReportsItsEstimateBeforeAnyBooks) {
  DriftController controller;
  EXPECT_EQ(controller.clockOffsetPpm(), 0.0);
  controller.settle(2000.0);
  controller.update(2000.0, 2000.0, 960.0);
  EXPECT_EQ(controller.clockOffsetPpm(), 0.0);
}

TEST(DriftControllerTest, AnOffsetBeyondTheClampIsNotLearntAndDoesNotWindUp) {
  Loop loop;
  loop.controller.settle(2000.0);
  loop.run(3000.0, 50 * 30);
  EXPECT_EQ(loop.controller.offset(), DriftController::kMaxOffset);
  EXPECT_LE(loop.controller.clockOffsetPpm(), 1000.0);
  // Back to a clock the clamp can follow: the loop recovers rather than overshooting for long
  // (the estimate learnt before stands for the first 20 s after settling again).
  loop.fill = 2000.0;
  loop.controller.settle(2000.0);
  loop.run(0.0, 2 * 60 * kTicksPerSecond);
  EXPECT_LE(std::fabs(loop.controller.smoothedFill() - 2000.0), loop.controller.deadBand());
  EXPECT_NEAR(loop.controller.clockOffsetPpm(), 0.0, 1.0);
}

}  // namespace
}  // namespace vellumor
