#include "pipeline/drift_controller.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellumor {
namespace {

// A ring drained at 960 samples a tick and filled by a writer `ppm` off, through a reader
// consuming 960 x (1 + offset) per tick: the loop the controller closes.
struct Loop {
  double fill = 2000.0;
  DriftController controller;
  double worstOffset = 0.0;
  double worstStep = 0.0;

  void run(double ppm, int ticks, double target = 2000.0) {
    for (int tick = 0; tick < ticks; ++tick) {
      const double before = controller.offset();
      const double offset = controller.update(fill, target);
      worstOffset = std::max(worstOffset, std::fabs(offset));
      worstStep = std::max(worstStep, std::fabs(offset - before));
      fill += 960.0 * (1.0 + ppm * 1e-6) - 960.0 * (1.0 + offset);
    }
  }
};

TEST(DriftControllerTest, LearnsTheClockOffsetAndHoldsTheFillWithinTheSlewAndClamp) {
  for (const double ppm : {-500.0, -100.0, 0.0, 300.0, 800.0}) {
    Loop loop;
    loop.controller.settle(2000.0);
    loop.run(ppm, 50 * 60);  // a minute
    EXPECT_NEAR(loop.controller.clockOffsetPpm(), ppm, 5.0) << ppm;
    EXPECT_NEAR(loop.controller.smoothedFill(), 2000.0, 24.0) << ppm;  // 0.5 ms
    EXPECT_LE(loop.worstOffset, DriftController::kMaxOffset) << ppm;
    EXPECT_LE(loop.worstStep, 5e-6 + 1e-12) << ppm;
  }
}

TEST(DriftControllerTest, AnOffsetBeyondTheClampIsNotLearntAndDoesNotWindUp) {
  Loop loop;
  loop.controller.settle(2000.0);
  loop.run(3000.0, 50 * 30);
  EXPECT_EQ(loop.controller.offset(), DriftController::kMaxOffset);
  EXPECT_LE(loop.controller.clockOffsetPpm(), 1000.0);
  // Back to a clock the clamp can follow: the loop recovers rather than overshooting for long.
  loop.fill = 2000.0;
  loop.controller.settle(2000.0);
  loop.run(0.0, 50 * 60);
  EXPECT_NEAR(loop.controller.smoothedFill(), 2000.0, 48.0);
}

}  // namespace
}  // namespace vellumor
