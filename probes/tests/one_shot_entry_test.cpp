/*
 * Runs the whole tool on the simulated platform by command-line flag, so that argument handling,
 * the READY line and the selected mode are tested together. The table pairs a flag and a scenario
 * with the exact stderr text and exit status. A separate test interrupts two modes during their
 * wait and expects death by signal instead of an exit status.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "probes/tests/one_shot_run.h"
#include "testing/tool_on_sim.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

struct ToolCase : test::NamedCase {
  const char* flag;
  sim::Scenario scenario;
  const char* expectedStderr;
  int expectedStatus;
};

// The answer takes 2 s, so the mode has to wait for it instead of finding it ready.
sim::Scenario microphoneAnswer(bool granted) {
  sim::Scenario scenario;
  scenario.microphone.permissionGranted = granted;
  scenario.microphone.permissionDelay = 2s;
  return scenario;
}

sim::Scenario onSystem(platform::OperatingSystemVersion version) {
  sim::Scenario scenario;
  scenario.osVersion = version;
  return scenario;
}

class OneShotToolTest : public ::testing::TestWithParam<ToolCase> {};

// Through the entry each mode writes its READY line and its result line, and nothing else.
TEST_P(OneShotToolTest, WritesTheReadyLineAndOneResultLine) {
  const ToolCase& testCase = GetParam();

  const auto result = test::runToolOnSim(testCase.scenario, {testCase.flag});

  test::expectEndedWith(result, testCase.expectedStderr, testCase.expectedStatus);
}

// The system version decides the outcome of the audio modes: 14.2 uses the process tap, 13.6 the
// screen-capture stream, and the diagnostic on 14.1 ends as unsupported with status 0. The silent
// run counts 468 callbacks because 5 s at 48000 Hz in cycles of 512 frames is 468.75, and only
// completed cycles count.
INSTANTIATE_TEST_SUITE_P(
    Modes, OneShotToolTest,
    ::testing::Values(
        ToolCase{{"MicrophoneGranted"},
                 "--probe-microphone",
                 microphoneAnswer(true),
                 "READY microphone-permission-probe\nPERMISSION_RESULT granted microphone\n",
                 0},
        ToolCase{{"MicrophoneDenied"},
                 "--probe-microphone",
                 microphoneAnswer(false),
                 "READY microphone-permission-probe\nPERMISSION_RESULT denied microphone\n",
                 1},
        ToolCase{{"SystemAudioWithProcessTaps"},
                 "--probe-system-audio",
                 onSystem({14, 2, 0}),
                 "READY system-audio-permission-probe\nPERMISSION_RESULT granted core-audio-tap\n",
                 0},
        ToolCase{{"SystemAudioWithScreenCapture"},
                 "--probe-system-audio",
                 onSystem({13, 6, 0}),
                 "READY system-audio-permission-probe\n"
                 "PERMISSION_RESULT granted screen-capture-kit\n",
                 0},
        ToolCase{{"DiagnosticUnsupported"},
                 "--diagnose-system-audio",
                 onSystem({14, 1, 0}),
                 "READY system-audio-diagnostic\n"
                 "SYSTEM_AUDIO_DIAGNOSTIC unsupported screen-capture-kit\n",
                 0},
        ToolCase{{"DiagnosticOfSilence"},
                 "--diagnose-system-audio",
                 onSystem({15, 0, 0}),
                 "READY system-audio-diagnostic\nSYSTEM_AUDIO_DIAGNOSTIC callbacks=468 peak=0.0\n",
                 2}),
    test::caseName<ToolCase>);

// The one-shot modes leave SIGINT at its default action: the process dies without a result line.
TEST(OneShotToolInterruptTest, InterruptWhileWaitingEndsWithoutAResultLine) {
  // Both modes are still waiting when the interrupt comes at 1 s: the microphone answer is due at
  // 10 s and the diagnostic listens for 5 s.
  for (const char* flag : {"--probe-microphone", "--diagnose-system-audio"}) {
    sim::Scenario scenario = microphoneAnswer(true);
    scenario.microphone.permissionDelay = 10s;
    scenario.interruptTimes = {1s};

    const auto result = test::runToolOnSim(scenario, {flag});

    // A process killed by a signal has no exit status, so a handler that turned the interrupt into
    // a normal exit would fail here.
    EXPECT_EQ(result.killedBySignal, SIGINT) << flag;
    EXPECT_FALSE(result.exitStatus.has_value()) << flag;
    EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1) << flag;
    EXPECT_EQ(result.standardOutput, "") << flag;
  }
}

}  // namespace
}  // namespace vellumor
