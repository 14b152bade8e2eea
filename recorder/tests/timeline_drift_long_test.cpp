#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "recorder/tests/timeline_probe.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

// Virtual hours to record: half an hour by default, so that the suite stays quick under the
// sanitizers; VELLUMOR_TIMELINE_HOURS=10 runs the full ten hours.
double hoursToRecord() {
  const char* hours = std::getenv("VELLUMOR_TIMELINE_HOURS");
  return hours != nullptr ? std::atof(hours) : 0.5;
}

// The microphone 300 ppm slow, the process tap 300 ppm fast, clicks on both sides: after the
// first minute each side's latency stays flat, the two sides keep their offset, and nothing has
// to be dropped.
TEST(TimelineDriftLongTest, TwoClocks600PpmApartStayOnOneTimeline) {
  const double hours = hoursToRecord();
  sim::Scenario scenario;
  scenario.runLength = 11h;
  scenario.microphone.timing.clockPpm = -300.0;
  scenario.coreAudio.timing.clockPpm = 300.0;
  std::vector<std::string> warnings;
  const auto latencies =
      test::clickLatencies(scenario, platform::Duration(std::int64_t(hours * 3600e9)), &warnings);

  const test::Spread system = test::spreadFrom(latencies.system, 60.0);
  const test::Spread mic = test::spreadFrom(latencies.mic, 60.0);
  const test::Spread offset = test::offsetSpread(latencies, 60.0);
  // Every click a device played arrived: a slow clock plays fewer per host hour.
  EXPECT_GT(latencies.system.size(), std::size_t(hours * 3600.0 * (1.0 + 300e-6)) - 2);
  EXPECT_GT(latencies.mic.size(), std::size_t(hours * 3600.0 * (1.0 - 300e-6)) - 2);
  EXPECT_LE(system.width(), 0.010);
  EXPECT_LE(mic.width(), 0.010);
  EXPECT_LE(offset.width(), 0.002);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  std::printf(
      "%.1f h: system latency %.1f..%.1f ms, microphone %.1f..%.1f ms, left-right offset "
      "%.2f..%.2f ms\n",
      hours, system.lowest * 1e3, system.highest * 1e3, mic.lowest * 1e3, mic.highest * 1e3,
      offset.lowest * 1e3, offset.highest * 1e3);
}

}  // namespace
}  // namespace vellumor
