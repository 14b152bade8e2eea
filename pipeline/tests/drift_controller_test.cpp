#include "pipeline/drift_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pipeline/device_clock_fit.h"

namespace vellumor {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTick = 0.02;

// The reader's side of the loop the controller closes: 960 x (1 + offset) samples a tick, and how
// the ratio went over the last run.
struct Reader {
  DriftController controller;
  double written = 0.0;
  double read = 0.0;
  double now = 0.0;
  double lowest = 1.0;
  double highest = -1.0;
  double worstStep = 0.0;

  double fill() const { return written - read; }

  void beginRun() {
    lowest = 1.0;
    highest = -1.0;
  }

  void steer() {
    const double before = controller.offset();
    const double offset = controller.update(now, read, fill());
    worstStep = std::max(worstStep, std::fabs(offset - before));
    lowest = std::min(lowest, offset);
    highest = std::max(highest, offset);
    read += 960.0 * (1.0 + offset);
  }
};

// A writer `ppm` off the host delivering `block`-sample blocks, each stamped with its capture time
// plus up to `scatter` seconds of noise.
struct Loop : Reader {
  double ppm = 0.0;
  double block = 960.0;
  double scatter = 0.0;
  std::mt19937_64 random{3};

  void run(double seconds) {
    beginRun();
    std::uniform_real_distribution<double> noise(0.0, scatter);
    for (const double end = now + seconds; now < end; now += kTick) {
      // Every block whose capture ended by now.
      while ((written + block) / (kRate * (1.0 + ppm * 1e-6)) <= now) {
        controller.stamped(written / (kRate * (1.0 + ppm * 1e-6)) + noise(random), written);
        written += block;
      }
      steer();
    }
  }

  void start(double seconds) {
    run(seconds);
    controller.settle(now, read, fill(), block);
  }
};

// Exact stamps fix the clock within a few blocks, whatever the block: the ratio starts at it and
// never moves by more than a few ppm, and the fill does not leave where it started.
TEST(DriftControllerTest, ExactStampsGiveTheClockAtOnceAndTheRatioHoldsStill) {
  for (const double block : {333.0, 960.0, 4096.0, 4800.0}) {
    for (const double ppm : {-500.0, 0.0, 500.0}) {
      Loop loop;
      loop.ppm = ppm;
      loop.block = block;
      loop.start(0.5);
      const double startFill = loop.fill();
      EXPECT_NEAR(loop.controller.offset() * 1e6, ppm, 1.0) << block << ", " << ppm;
      loop.run(600.0);
      EXPECT_LE((loop.highest - loop.lowest) * 1e6, 1.0) << block << ", " << ppm;
      EXPECT_NEAR(loop.fill(), startFill, block + 960.0) << block << ", " << ppm;
    }
  }
}

// Stamps taken on arrival scatter by a delivery's jitter: the estimate leaves what was known only
// as fast as they average out, and the ratio glides, at most 10 ppm a tick, its trim within 50 ppm
// of the estimate; the fill comes back to where it started.
TEST(DriftControllerTest, ScatteredStampsMoveTheRatioGentlyAndTheTrimIsBounded) {
  for (const double ppm : {-300.0, 60.0, 300.0}) {
    Loop loop;
    loop.ppm = ppm;
    loop.scatter = 0.010;
    loop.start(0.2);
    const double startFill = loop.fill();
    loop.run(120.0);
    EXPECT_LE(loop.worstStep, 1e-5 + 1e-12);
    EXPECT_NEAR(loop.controller.clockOffsetPpm(), ppm, 10.0) << ppm;
    loop.run(600.0);
    EXPECT_LE(std::fabs(loop.controller.offset() * 1e6 - loop.controller.clockOffsetPpm()),
              DriftController::kMostTrim * 1e6 + 1e-6);
    EXPECT_NEAR(loop.fill(), startFill, 2 * 960.0) << ppm;
    EXPECT_LE((loop.highest - loop.lowest) * 1e6, 10.0) << ppm;
  }
}

// A sound server's writer without stamps: fragments of a tick's length on a clock `ppm` off the
// host, taken at the ticks, a fraction `late` of them a tick late (then two come at once).
struct ServerLoop : Reader {
  double ppm = 0.0;
  double late = 0.0;
  std::mt19937_64 random{5};
  double captured = 0.0;  // fragments the server has
  double meanFill = 0.0;  // over the last run, as the controller saw it

  void run(double seconds, bool steering = true) {
    beginRun();
    double fills = 0.0;
    int ticks = 0;
    std::bernoulli_distribution isLate(late);
    for (const double end = now + seconds; now < end; now += kTick) {
      while ((captured + 960.0) / (kRate * (1.0 + ppm * 1e-6)) <= now) captured += 960.0;
      if (!isLate(random)) written = captured;
      if (!steering) continue;
      fills += fill();
      meanFill = fills / ++ticks;
      steer();
    }
  }
};

// Without stamps the fill alone steers, by the trim. The fill held is the level the delivery
// pattern settles at in the first second, not the join's instant, and fragments that come late do
// not move it: a writer on the host's clock is never trimmed, whatever its deliveries. One within
// 50 ppm of it wanders a block, and a few milliseconds beyond while the trim brings it back.
TEST(DriftControllerTest, WithoutStampsTheTrimAloneHoldsTheFill) {
  struct Case {
    double ppm;
    double late;
  };
  for (const Case c : {Case{0.0, 0.0}, Case{0.0, 0.2}, Case{30.0, 0.1}, Case{-30.0, 0.0}}) {
    ServerLoop loop;
    loop.ppm = c.ppm;
    loop.late = c.late;
    loop.run(0.5, false);
    loop.written -= 480.0;  // joined half a fragment below the pattern's level
    loop.controller.settle(loop.now, loop.read, loop.fill(), 960.0);
    loop.run(1.0);
    const double startFill = loop.meanFill;
    loop.run(60.0);
    if (c.ppm == 0.0) {
      EXPECT_EQ(loop.highest, 0.0) << c.late;
      EXPECT_EQ(loop.lowest, 0.0) << c.late;
    }
    loop.run(3600.0);
    EXPECT_LE(loop.worstStep, 1e-5 + 1e-12);
    EXPECT_LE(std::max(loop.highest, -loop.lowest), DriftController::kMostTrim + 1e-12);
    loop.run(10.0);
    EXPECT_NEAR(loop.meanFill, startFill, 960.0 + 10 * 48.0) << c.ppm << ", " << c.late;
    EXPECT_EQ(loop.controller.clockOffsetPpm(), 0.0);
  }
}

// A new run's stamps start a new line: the jump in position between the runs (the audio lost while
// the device restarted) does not spoil the estimate.
TEST(DeviceClockFitTest, ARestartForgetsTheOldRunButKeepsItsClockAsThePrior) {
  DeviceClockFit fit(kRate);
  fit.restart(0.0, 3e-4);
  EXPECT_FALSE(fit.positionAt(0.0).has_value());
  for (int block = 0; block < 10; ++block) fit.add(block * 0.1, block * 0.1 * kRate * 1.0002);
  EXPECT_NEAR(fit.offset(), 2e-4, 1e-7);
  EXPECT_NEAR(*fit.positionAt(2.0), 2.0 * kRate * 1.0002, 1e-3);
  fit.restart(fit.offset(), 1e-4);
  EXPECT_NEAR(fit.offset(), 2e-4, 1e-7);
  for (int block = 0; block < 10; ++block) {
    fit.add(10.0 + block * 0.1, 5000.0 + block * 0.1 * kRate * 1.0002);
  }
  EXPECT_NEAR(fit.offset(), 2e-4, 1e-7);
  EXPECT_LT(fit.deviation(), 2e-6);
}

}  // namespace
}  // namespace vellumor
