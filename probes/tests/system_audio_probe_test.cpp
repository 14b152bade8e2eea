/*
 * Tests the system-audio permission probe on both of its backends, chosen through the simulated
 * system version. Two tables run the complete mode and check the result line, the exit status,
 * what was left behind, and that the other backend stayed untouched. The last test calls the probe
 * function itself with its own completion, to see which queue the completion runs on.
 */
#include "probes/system_audio_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "probes/tests/one_shot_run.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

constexpr platform::OperatingSystemVersion kWithProcessTaps{14, 2, 0};
constexpr platform::OperatingSystemVersion kWithoutProcessTaps{14, 1, 0};

// Runs the probe mode with the process-tap backend and the HAL answering as `coreAudio` says.
test::OneShotRun probeWithTap(sim::CoreAudioScenario coreAudio) {
  sim::Scenario scenario;
  scenario.osVersion = kWithProcessTaps;
  scenario.coreAudio = std::move(coreAudio);
  return test::runOneShot(scenario, runSystemAudioPermissionProbe);
}

struct TapCase : test::NamedCase {
  sim::CoreAudioScenario coreAudio;
  const char* expectedStderr;
  int expectedStatus;
};

// Injects a status for one named HAL call, so that each row can break a single step of the tap
// start.
sim::CoreAudioScenario failing(const char* call, platform::OSStatus status) {
  sim::CoreAudioScenario coreAudio;
  coreAudio.injectedStatuses.push_back({call, status, 1});
  return coreAudio;
}

// Lets a row supply a format that is read without an error but cannot be used, such as one with a
// sample rate of 0.0.
sim::CoreAudioScenario tapFormat(platform::AudioStreamBasicDescription format) {
  sim::CoreAudioScenario coreAudio;
  coreAudio.tapFormat = format;
  return coreAudio;
}

class ProcessTapProbeTest : public ::testing::TestWithParam<TapCase> {};

TEST_P(ProcessTapProbeTest, ReportsTheTapStartAndLeavesNothingBehind) {
  const TapCase& testCase = GetParam();

  const auto run = probeWithTap(testCase.coreAudio);

  test::expectEndedWith(run.result, testCase.expectedStderr, testCase.expectedStatus);
  // A granted run has stopped its capture and a failed one has undone the steps that came before
  // the failure, so all three registries must be empty either way.
  EXPECT_TRUE(run.coreAudio.taps.empty());
  EXPECT_TRUE(run.coreAudio.devices.empty());
  EXPECT_TRUE(run.coreAudio.ioProcs.empty());
  // The other backend is never tried where process taps exist, even when the tap fails.
  EXPECT_EQ(run.shareableContentQueries, 0);
  EXPECT_TRUE(run.streams.empty());
}

// Each failing row breaks a different part of the start and expects the message for that part.
// Statuses are printed in decimal, so kAudioHardwareUnspecifiedError appears as 2003329396.
// FormatWithoutRate has no OSStatus in its text because no call failed there; the format itself
// was rejected.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ProcessTapProbeTest,
    ::testing::Values(
        TapCase{{"Granted"}, {}, "PERMISSION_RESULT granted core-audio-tap\n", 0},
        TapCase{{"TapCreationRefused"},
                failing("createProcessTap", -50),
                "PERMISSION_RESULT denied core-audio-tap Could not create Core Audio process tap "
                "(OSStatus -50)\n",
                1},
        TapCase{{"AggregateDeviceRefused"},
                failing("createAggregateDevice", platform::kAudioHardwareUnspecifiedError),
                "PERMISSION_RESULT denied core-audio-tap Could not create private aggregate audio "
                "device (OSStatus 2003329396)\n",
                1},
        TapCase{{"FormatUnreadable"},
                failing("getPropertyData", platform::kAudioHardwareBadObjectError),
                "PERMISSION_RESULT denied core-audio-tap Could not read Core Audio tap format "
                "(OSStatus 560947818)\n",
                1},
        TapCase{{"FormatWithoutRate"},
                tapFormat(sim::floatInterleavedDescription(0.0, 2)),
                "PERMISSION_RESULT denied core-audio-tap Core Audio tap returned an unsupported "
                "audio format\n",
                1},
        TapCase{{"InputCallbackRefused"},
                failing("createIOProcIDWithBlock", platform::kAudioHardwareIllegalOperationError),
                "PERMISSION_RESULT denied core-audio-tap Could not create aggregate-device input "
                "callback (OSStatus 1852797029)\n",
                1},
        TapCase{{"DeviceStartRefused"},
                failing("deviceStart", -1),
                "PERMISSION_RESULT denied core-audio-tap Could not start Core Audio system capture "
                "(OSStatus -1)\n",
                1}),
    test::caseName<TapCase>);

// Only the description reaches the result line; the domain and the code are not printed.
platform::Error platformError(const char* description) {
  return platform::Error{"com.example.ScreenCapture", -3801, description};
}

// The two call counts tell how far the probe got: 0 and 0 when it ended before the start, 1 and 0
// when the start was refused, 1 and 1 when it reached the stop.
struct ScreenCaptureCase : test::NamedCase {
  sim::ScreenCaptureScenario screenCapture;
  const char* expectedStderr;
  int expectedStatus;
  int expectedStartCalls;
  int expectedStopCalls;
};

sim::ScreenCaptureScenario screenCapture(void (*adjust)(sim::ScreenCaptureScenario&)) {
  sim::ScreenCaptureScenario scenario;
  // Answers come late and on another thread, as the real service's do.
  scenario.contentDelay = 40ms;
  // With the 40 ms for the content, a complete run takes 40 + 120 + 30 = 190 ms of simulated time.
  scenario.startDelay = 120ms;
  scenario.stopDelay = 30ms;
  // Applied last, so a row can override any value set above.
  adjust(scenario);
  return scenario;
}

class ScreenCaptureProbeTest : public ::testing::TestWithParam<ScreenCaptureCase> {};

TEST_P(ScreenCaptureProbeTest, ReportsTheStreamStartAndStop) {
  const ScreenCaptureCase& testCase = GetParam();
  sim::Scenario scenario;
  scenario.osVersion = kWithoutProcessTaps;
  scenario.screenCapture = testCase.screenCapture;

  const auto run = test::runOneShot(scenario, runSystemAudioPermissionProbe);

  test::expectEndedWith(run.result, testCase.expectedStderr, testCase.expectedStatus);
  // Without process taps the probe must not make a single Core Audio call, not even to try the tap
  // first.
  EXPECT_TRUE(run.coreAudio.calls.empty());
  EXPECT_EQ(run.shareableContentQueries, 1);
  // Rows that never reach the start end here. NoDisplay and ContentQueryFails finish before
  // makeStream(), so they have no stream to inspect; OutputRefused finishes after it, but before
  // startCapture().
  if (testCase.expectedStartCalls == 0 && testCase.expectedStopCalls == 0) return;
  // A fatal check, because front() on an empty vector is undefined.
  ASSERT_EQ(run.streams.size(), 1u);
  const sim::StreamRecord& stream = run.streams.front();
  EXPECT_EQ(stream.startCalls, testCase.expectedStartCalls);
  EXPECT_EQ(stream.stopCalls, testCase.expectedStopCalls);
  EXPECT_TRUE(stream.configuration.capturesAudio);
  EXPECT_EQ(stream.outputTypes, std::vector{platform::StreamOutputType::audio});
  // Must hold even in the row where the stop reports an error; by then finish() has released the
  // stream.
  EXPECT_FALSE(stream.capturing);
}

// The numbers that close each row are the exit status, the start calls and the stop calls.
// StartRefused has 1, 1, 0: captureStarted() receives the error and finishes without asking for a
// stop.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ScreenCaptureProbeTest,
    ::testing::Values(
        ScreenCaptureCase{{"Granted"},
                          screenCapture([](auto&) {}),
                          "PERMISSION_RESULT granted screen-capture-kit\n",
                          0,
                          1,
                          1},
        ScreenCaptureCase{{"NoDisplay"},
                          screenCapture([](auto& s) { s.displayCount = 0; }),
                          "PERMISSION_RESULT denied screen-capture-kit No display is available "
                          "for system-audio capture\n",
                          1,
                          0,
                          0},
        ScreenCaptureCase{{"ContentQueryFails"},
                          screenCapture([](auto& s) {
                            s.contentError = platformError("Content is unavailable");
                          }),
                          "PERMISSION_RESULT denied screen-capture-kit Content is unavailable\n",
                          1,
                          0,
                          0},
        ScreenCaptureCase{{"OutputRefused"},
                          screenCapture([](auto& s) {
                            s.addStreamOutputError = platformError("The output was refused");
                          }),
                          "PERMISSION_RESULT denied screen-capture-kit The output was refused\n",
                          1,
                          0,
                          0},
        ScreenCaptureCase{{"StartRefused"},
                          screenCapture([](auto& s) {
                            s.startError = platformError("Recording is not allowed");
                          }),
                          "PERMISSION_RESULT denied screen-capture-kit Recording is not allowed\n",
                          1,
                          1,
                          0},
        // Success needs the stop as well as the start.
        ScreenCaptureCase{
            {"StopFailsAfterAStart"},
            screenCapture([](auto& s) { s.stopError = platformError("The stream did not stop"); }),
            "PERMISSION_RESULT denied screen-capture-kit The stream did not stop\n",
            1,
            1,
            1}),
    test::caseName<ScreenCaptureCase>);

// Whichever thread the platform answers on, the probe's completion runs on the main queue.
TEST(SystemAudioProbeTest, CompletesOnTheMainQueue) {
  // The two versions complete in different ways: the tap path calls the completion before
  // probeSystemAudioPermission() returns, the stream path only after the content, start and stop
  // answers.
  for (const auto version : {kWithProcessTaps, kWithoutProcessTaps}) {
    sim::Scenario scenario;
    scenario.osVersion = version;
    // The stop's answer is the last one before the completion, so this delay puts the completion
    // well after the call that began the probe.
    scenario.screenCapture.stopDelay = 10ms;
    sim::SimWorld world(scenario);
    const platform::Platform& platform = world.platform();
    std::optional<SystemAudioProbeOutcome> outcome;
    bool completedOnMainQueue = false;

    // The probe has to be called on the main queue. The tap path does not switch queues, so its
    // completion runs wherever the call was made.
    platform.dispatch.mainQueue()->async([&] {
      probeSystemAudioPermission(platform, [&](SystemAudioProbeOutcome result) {
        // Recorded inside the callback, since the current queue can only be observed while the
        // item runs; the comparison is by object identity.
        completedOnMainQueue = world.currentQueue() == platform.dispatch.mainQueue().get();
        outcome = std::move(result);
      });
    });
    // This completion does not end the process, so the world is run for a fixed time, far longer
    // than the 10 ms stop delay.
    world.runFor(1s);

    // Fatal, because the checks below dereference the outcome.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(completedOnMainQueue);
    EXPECT_EQ(outcome->backend,
              version == kWithProcessTaps ? "core-audio-tap" : "screen-capture-kit");
    EXPECT_FALSE(outcome->error.has_value());
  }
}

}  // namespace
}  // namespace vellumor
