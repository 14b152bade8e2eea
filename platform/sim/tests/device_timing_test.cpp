/*
 * Tests BlockCadence by itself, without a world: how an off clock, seeded jitter and stalls move
 * the delivery times of numbered blocks. Jitter and stalls are judged by comparing deliveryTimeOf
 * with dueTimeOf for the same block.
 */
#include <gtest/gtest.h>

#include "platform/sim/device_clock.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

// Blocks delivered by the end of `length` on a cadence of 480-frame blocks at 48 kHz.
std::uint64_t blocksDeliveredBy(BlockCadence& cadence, Duration length,
                                std::vector<Duration>* times = nullptr) {
  std::uint64_t block = 0;
  for (;; ++block) {
    const Duration at = cadence.deliveryTimeOf(block);
    // Delivery times do not decrease, so the index of the first block past `length` is the count.
    // A block at exactly `length` is included.
    if (at > length) return block;
    if (times != nullptr) times->push_back(at);
  }
}

TEST(DeviceTimingTest, AnOffClockCapturesMoreOrFewerSamplesPerHostSecond) {
  for (const double ppm : {500.0, -500.0, 5000.0, 0.0}) {
    BlockCadence cadence(48000.0, 24, Duration::zero(), {ppm, {}, {}, 0});
    const std::uint64_t samples = blocksDeliveredBy(cadence, 10s) * 24;
    // At 500 ppm, 10 s give 480240 samples instead of 480000. The tolerance is one block, which is
    // why the blocks are as small as 24 frames.
    EXPECT_NEAR(double(samples), 480000.0 * (1.0 + ppm * 1e-6), 24.0) << ppm;
    EXPECT_EQ(cadence.sampleRate(), 48000.0);  // signals are still rendered per device sample
  }
}

TEST(DeviceTimingTest, JitterDelaysWithinItsBoundInOrderAndFollowsTheSeed) {
  const DeviceTiming timing{0.0, 7ms, {}, 42};
  BlockCadence cadence(48000.0, 480, Duration::zero(), timing);
  BlockCadence again(48000.0, 480, Duration::zero(), timing);
  BlockCadence otherSeed(48000.0, 480, Duration::zero(), {0.0, 7ms, {}, 43});
  Duration previous{};
  Duration largestLateness{};
  bool seedMatters = false;
  for (std::uint64_t block = 0; block < 2000; ++block) {
    const Duration at = cadence.deliveryTimeOf(block);
    const Duration lateness = at - cadence.dueTimeOf(block);
    EXPECT_GE(at, previous);
    EXPECT_GE(lateness, Duration::zero());
    EXPECT_LE(lateness, Duration(7ms));
    largestLateness = std::max(largestLateness, lateness);
    EXPECT_EQ(again.deliveryTimeOf(block), at);
    seedMatters = seedMatters || otherSeed.deliveryTimeOf(block) != at;
    previous = at;
  }
  // Shows that the jitter really uses its range of up to 7 ms and does not just stay within it.
  EXPECT_GT(largestLateness, Duration(6ms));
  EXPECT_TRUE(seedMatters);
}

TEST(DeviceTimingTest, AStallHoldsItsBlocksBackAndThenDeliversThemAtOnce) {
  BlockCadence cadence(48000.0, 480, Duration::zero(), {0.0, {}, {{1s, 300ms}}, 0});
  std::vector<Duration> times;
  blocksDeliveredBy(cadence, 2s, &times);
  // Blocks due in [1 s, 1.3 s) all arrive at 1.3 s, in order; the rest on time.
  std::size_t atStallEnd = 0;
  for (std::size_t block = 0; block < times.size(); ++block) {
    const Duration due = cadence.dueTimeOf(block);
    // Half-open: a block due at exactly 1.3 s is on time, not held. Blocks are 10 ms apart, so 30
    // are held.
    const bool held = due >= 1s && due < 1300ms;
    EXPECT_EQ(times[block], held ? Duration(1300ms) : due) << block;
    atStallEnd += held ? 1 : 0;
  }
  EXPECT_EQ(atStallEnd, 30u);
}

}  // namespace
}  // namespace vellumor::sim
