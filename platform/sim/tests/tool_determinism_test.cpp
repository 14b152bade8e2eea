#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/entry.h"
#include "platform/sim/sim_world.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

RunResult runTool(Scenario scenario, std::vector<std::string> flags) {
  SimWorld world{std::move(scenario)};
  flags.insert(flags.begin(), "vellumor-audio-capture");
  return world.run(
      [&] { runEntry(world.platform(), flags, productionModeRoutines(world.platform())); });
}

// Both sides audible, a route change and a tap format change on the way, stopped by SIGINT.
Scenario eventfulRecording(platform::OperatingSystemVersion version) {
  Scenario scenario;
  scenario.osVersion = version;
  scenario.interruptTimes = {3s};
  scenario.microphone.format = {44100.0, 2};
  scenario.microphone.signal = Signal::tone(300.0, 0.4f);
  scenario.microphone.configurationChanges = {{1200ms, MicrophoneFormat{16000.0, 1}}};
  scenario.coreAudio.signal = Signal::tone(1000.0, 0.2f);
  scenario.coreAudio.formatChanges = {{1700ms, floatInterleavedDescription(96000.0, 2)}};
  scenario.screenCapture.signal = Signal::tone(700.0, 0.2f);
  return scenario;
}

TEST(SimToolDeterminismTest, TheSameRecordingScenarioGivesByteIdenticalOutput) {
  for (const auto version :
       {platform::OperatingSystemVersion{15, 0, 0}, platform::OperatingSystemVersion{13, 6, 0}}) {
    const RunResult first = runTool(eventfulRecording(version), {});
    const RunResult second = runTool(eventfulRecording(version), {});
    EXPECT_EQ(first.exitStatus, 0) << first.standardError;
    EXPECT_EQ(first.endTime, Duration(3s));
    // 20 ms chunks of 320 stereo 16-bit frames; the tick due with the SIGINT may or may not run.
    EXPECT_GE(first.standardOutput.size(), 149u * 1280u);
    EXPECT_EQ(first.standardOutput.size() % 1280u, 0u);
    EXPECT_NE(first.standardError.find("AUDIO ROUTE CHANGED"), std::string::npos);
    EXPECT_EQ(first.standardOutput, second.standardOutput);
    EXPECT_EQ(first.standardError, second.standardError);
  }
}

}  // namespace
}  // namespace vellumor::sim
