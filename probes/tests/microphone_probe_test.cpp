/*
 * Runs the microphone permission mode in a simulated process, with the answer granted or denied,
 * at once or after 30 seconds. Each row fills a scenario, runOneShot plays it through, and the
 * test compares the output, the exit status and the moment the process ended.
 */
#include "probes/microphone_probe.h"

#include <gtest/gtest.h>

#include "probes/tests/one_shot_run.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

struct MicrophoneCase : test::NamedCase {
  bool granted;
  platform::Duration answerDelay;
  const char* expectedStderr;
  int expectedStatus;
};

class MicrophoneProbeTest : public ::testing::TestWithParam<MicrophoneCase> {};

TEST_P(MicrophoneProbeTest, PrintsTheAnswerAndExitsWithItsStatus) {
  const MicrophoneCase& testCase = GetParam();
  sim::Scenario scenario;
  scenario.microphone.permissionGranted = testCase.granted;
  scenario.microphone.permissionDelay = testCase.answerDelay;
  // The wait has no time limit of its own: only the answer ends the process.
  scenario.runLength = testCase.answerDelay + 1s;

  const auto run = test::runOneShot(scenario, runMicrophonePermissionProbe);

  test::expectEndedWith(run.result, testCase.expectedStderr, testCase.expectedStatus);
  // Ending exactly at the answer shows that the mode neither gives up early nor lingers: an answer
  // at 30 s must give an end time of 30 s, not the 31 s of the run length.
  EXPECT_EQ(run.result.endTime, testCase.answerDelay);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MicrophoneProbeTest,
    ::testing::Values(
        MicrophoneCase{{"GrantedAtOnce"}, true, 0s, "PERMISSION_RESULT granted microphone\n", 0},
        MicrophoneCase{{"DeniedAtOnce"}, false, 0s, "PERMISSION_RESULT denied microphone\n", 1},
        MicrophoneCase{
            {"GrantedAfterTheUserThinks"}, true, 30s, "PERMISSION_RESULT granted microphone\n", 0},
        MicrophoneCase{
            {"DeniedAfterTheUserThinks"}, false, 30s, "PERMISSION_RESULT denied microphone\n", 1}),
    test::caseName<MicrophoneCase>);

}  // namespace
}  // namespace vellumor
