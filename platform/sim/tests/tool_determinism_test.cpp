/*
 * Runs one recording scenario twice on the simulated platform, for two operating system versions,
 * and demands the same standard output and standard error from both runs. The first run is also
 * checked by itself, so two runs that fail alike do not pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_world.h"
#include "platform/sim/tests/eventful_scenario.h"
#include "testing/tool_on_sim.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

TEST(SimToolDeterminismTest, TheSameRecordingScenarioGivesByteIdenticalOutput) {
  for (const auto version :
       {platform::OperatingSystemVersion{15, 0, 0}, platform::OperatingSystemVersion{13, 6, 0}}) {
    const RunResult first = test::runToolOnSim(eventfulScenario(version));
    const RunResult second = test::runToolOnSim(eventfulScenario(version));
    EXPECT_EQ(first.exitStatus, 0) << first.standardError;
    EXPECT_EQ(first.endTime, Duration(3s));
    // 20 ms chunks of 320 stereo 16-bit frames; the tick due with the SIGINT may or may not run.
    EXPECT_GE(first.standardOutput.size(), 149u * 1280u);
    // Whole chunks even at the end: 149 chunks make 190720 bytes, a 150th makes 192000.
    EXPECT_EQ(first.standardOutput.size() % 1280u, 0u);
    EXPECT_NE(first.standardError.find("AUDIO ROUTE CHANGED"), std::string::npos);
    EXPECT_EQ(first.standardOutput, second.standardOutput);
    EXPECT_EQ(first.standardError, second.standardError);
  }
}

}  // namespace
}  // namespace vellumor::sim
