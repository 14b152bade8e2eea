#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
// first 10 s each side's ratio stays within 30 ppm of its clock; after the first minute each
// side's latency stays within 5 ms, the two sides keep their offset within 1 ms, and nothing has
// to be dropped.
TEST(TimelineDriftLongTest, TwoClocks600PpmApartStayOnOneTimeline) {
  const double hours = hoursToRecord();
  sim::Scenario scenario;
  scenario.runLength = 11h;
  scenario.microphone.timing.clockPpm = -300.0;
  scenario.coreAudio.timing.clockPpm = 300.0;
  std::vector<std::string> warnings;
  int seconds = 0;
  double worstSystemRatio = 0.0;
  double worstMicRatio = 0.0;
  const auto latencies = test::clickLatencies(
      scenario, platform::Duration(std::int64_t(hours * 3600e9)), &warnings,
      [&](Recorder& recorder) {
        if (++seconds < 10) return;
        worstSystemRatio =
            std::max(worstSystemRatio, std::fabs(recorder.systemReader.ratioOffset() - 300e-6));
        worstMicRatio =
            std::max(worstMicRatio, std::fabs(recorder.micReader.ratioOffset() + 300e-6));
      });

  const test::Spread system = test::spreadFrom(latencies.system, 60.0);
  const test::Spread mic = test::spreadFrom(latencies.mic, 60.0);
  const test::Spread offset = test::offsetSpread(latencies, 60.0);
  // Every click a device played arrived: a slow clock plays fewer per host hour.
  EXPECT_GT(latencies.system.size(), std::size_t(hours * 3600.0 * (1.0 + 300e-6)) - 2);
  EXPECT_GT(latencies.mic.size(), std::size_t(hours * 3600.0 * (1.0 - 300e-6)) - 2);
  EXPECT_LE(worstSystemRatio, 30e-6);
  EXPECT_LE(worstMicRatio, 30e-6);
  EXPECT_LE(system.width(), 0.005);
  EXPECT_LE(mic.width(), 0.005);
  EXPECT_LE(offset.width(), 0.001);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  std::printf(
      "%.1f h: system latency %.1f..%.1f ms, microphone %.1f..%.1f ms, left-right offset "
      "%.2f..%.2f ms; ratio from 10 s within %.2f ppm (system), %.2f ppm (microphone) of the "
      "clock\n",
      hours, system.lowest * 1e3, system.highest * 1e3, mic.lowest * 1e3, mic.highest * 1e3,
      offset.lowest * 1e3, offset.highest * 1e3, worstSystemRatio * 1e6, worstMicRatio * 1e6);
}

}  // namespace
}  // namespace vellumor
