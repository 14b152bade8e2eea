/*
 * Checks how the meter counts deliveries and tracks the loudest magnitude, including empty
 * deliveries and not-a-number samples. The table test records all deliveries and reads them back
 * through snapshot() alone. A second test releases the meter while a measurement is still queued.
 */
#include "probes/system_audio_diagnostic_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "probes/tests/one_shot_run.h"

namespace vellumor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each inner vector is one record() call, so the expected count is the number of inner vectors,
// empty ones included.
struct MeterCase : test::NamedCase {
  std::vector<std::vector<float>> deliveries;
  std::int64_t expectedCount;
  float expectedPeak;
};

class SystemAudioDiagnosticMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(SystemAudioDiagnosticMeterTest, CountsDeliveriesAndKeepsTheLoudestSample) {
  const MeterCase& testCase = GetParam();
  sim::SimWorld world(sim::Scenario{});
  const auto meter = SystemAudioDiagnosticMeter::make(world.platform().dispatch);

  for (const auto& samples : testCase.deliveries) meter->record(samples);
  // No runUntilIdle: the snapshot itself must take in everything recorded before it.
  const SystemAudioDiagnosticReading reading = meter->snapshot();

  EXPECT_EQ(reading.callbackCount, testCase.expectedCount);
  EXPECT_EQ(reading.peak, testCase.expectedPeak);
}

// Comparisons with a NaN are false, which explains the NaN rows. For {NaN, 0.9} the local peak
// starts as NaN, 0.9 > NaN fails, and then 0.5 <= NaN fails too, so the stored 0.5 stays. For
// {0.1, NaN, 0.3} only the NaN is passed over and 0.3 wins.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, SystemAudioDiagnosticMeterTest,
    ::testing::Values(
        MeterCase{{"Nothing"}, {}, 0, 0.0f},
        MeterCase{{"EmptyDeliveryCountsButLeavesThePeak"}, {{0.25f}, {}}, 2, 0.25f},
        MeterCase{{"NegativeSamplesCountByMagnitude"}, {{0.1f, -0.75f, 0.5f}}, 1, 0.75f},
        MeterCase{{"QuieterDeliveryKeepsThePeak"}, {{0.5f}, {0.2f}}, 2, 0.5f},
        MeterCase{{"LouderDeliveryRaisesThePeak"}, {{0.2f}, {-0.5f}}, 2, 0.5f},
        MeterCase{{"NaNFirstLeavesThePeakUnchanged"}, {{0.5f}, {kNaN, 0.9f}}, 2, 0.5f},
        MeterCase{{"NaNFirstOnAFreshMeter"}, {{kNaN, 0.9f}}, 1, 0.0f},
        MeterCase{{"NaNAfterTheFirstIsSkipped"}, {{0.1f, kNaN, 0.3f}}, 1, 0.3f}),
    test::caseName<MeterCase>);

TEST(SystemAudioDiagnosticMeterQueueTest, AMeterGoneBeforeItsQueuedWorkRunsIsNotTouched) {
  sim::SimWorld world(sim::Scenario{});
  auto meter = SystemAudioDiagnosticMeter::make(world.platform().dispatch);

  meter->record({0.5f});
  meter.reset();

  world.runUntilIdle();  // AddressSanitizer reports any use of the released meter
  // Nothing may remain queued: the item has run, found its weak pointer expired and returned.
  EXPECT_EQ(world.pendingEventCount(), 0u);
}

}  // namespace
}  // namespace vellumor
