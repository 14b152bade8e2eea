/*
 * Runs the system-audio diagnostic against simulated Core Audio setups and checks the printed
 * line, the exit status and the cleanup. The rows cover an unsupported system, a tap that fails to
 * start, missing callbacks, silence, and peaks on both sides of the audible threshold. A separate
 * test drives the simulated world directly, to show that the main queue keeps serving other items
 * during the listening time.
 */
#include "probes/system_audio_diagnostic.h"

#include <gtest/gtest.h>

#include <string>

#include "probes/tests/one_shot_run.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

// IO cycles of 512 frames at 48000 Hz that complete within the five seconds of listening.
constexpr int kCyclesHeard = 5 * 48000 / 512;

struct DiagnosticCase : test::NamedCase {
  platform::OperatingSystemVersion osVersion;
  sim::CoreAudioScenario coreAudio;
  std::string expectedStderr;
  int expectedStatus;
};

// A mono tap whose every sample is `value`, so that the peak the diagnostic reports is exactly it.
sim::CoreAudioScenario steady(float value) {
  sim::CoreAudioScenario coreAudio;
  coreAudio.tapFormat = sim::floatInterleavedDescription(48000.0, 1);
  // The two samples differ in size so that the first one alone sets the peak: 1.0f gives 1.0 and
  // -0.5, hence a peak of 1.0.
  coreAudio.signal = sim::Signal::fromSamples({value, -value / 2});
  return coreAudio;
}

// The peak is passed as text, so the rows also pin how floats are printed, such as 1e-05 for
// 1e-05f.
std::string measured(int callbacks, const char* peak) {
  return "SYSTEM_AUDIO_DIAGNOSTIC callbacks=" + std::to_string(callbacks) + " peak=" + peak + "\n";
}

// Takes a plain function pointer, so the rows can pass only lambdas without captures; the pointer
// type also settles what their auto& parameter is.
sim::CoreAudioScenario withCoreAudio(void (*adjust)(sim::CoreAudioScenario&)) {
  sim::CoreAudioScenario coreAudio;
  adjust(coreAudio);
  return coreAudio;
}

constexpr platform::OperatingSystemVersion kCurrent{15, 0, 0};

class SystemAudioDiagnosticTest : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(SystemAudioDiagnosticTest, ReportsWhatTheTapDelivered) {
  const DiagnosticCase& testCase = GetParam();
  sim::Scenario scenario;
  scenario.osVersion = testCase.osVersion;
  scenario.coreAudio = testCase.coreAudio;

  const auto run = test::runOneShot(scenario, runSystemAudioDiagnostic);

  test::expectEndedWith(run.result, testCase.expectedStderr, testCase.expectedStatus);
  // Holds for every row: a finished listening period and a failed start must both leave no tap or
  // aggregate device registered.
  EXPECT_TRUE(run.coreAudio.taps.empty());
  EXPECT_TRUE(run.coreAudio.devices.empty());
}

// Status 0 stands for audible sound or an unsupported system, 1 for a failed start and 2 for a tap
// that ran but brought nothing loud enough. The expected count is 240000 / 512 = 468 by integer
// division; the 469th cycle would complete just after the five seconds.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SystemAudioDiagnosticTest,
    ::testing::Values(
        DiagnosticCase{{"UnsupportedBeforeProcessTaps"},
                       {14, 1, 0},
                       {},
                       "SYSTEM_AUDIO_DIAGNOSTIC unsupported screen-capture-kit\n",
                       0},
        DiagnosticCase{{"TapFailsToStart"},
                       kCurrent,
                       withCoreAudio([](auto& c) {
                         c.injectedStatuses.push_back({"deviceStart", -4});
                       }),
                       "SYSTEM_AUDIO_DIAGNOSTIC error Could not start Core Audio system capture "
                       "(OSStatus -4)\n",
                       1},
        DiagnosticCase{{"NoCallbacks"},
                       kCurrent,
                       withCoreAudio([](auto& c) { c.framesPerCycle = 0; }),
                       measured(0, "0.0"),
                       2},
        DiagnosticCase{{"OnlyZeros"}, kCurrent, {}, measured(kCyclesHeard, "0.0"), 2},
        DiagnosticCase{{"LoudTone"},
                       kCurrent,
                       withCoreAudio([](auto& c) { c.signal = sim::Signal::tone(1000.0, 0.5f); }),
                       measured(kCyclesHeard, "0.5"),
                       0},
        DiagnosticCase{{"FullScale"}, kCurrent, steady(1.0f), measured(kCyclesHeard, "1.0"), 0},
        // The audible test is strictly above the threshold.
        DiagnosticCase{
            {"PeakAtThreshold"}, kCurrent, steady(0.0001f), measured(kCyclesHeard, "0.0001"), 2},
        DiagnosticCase{{"PeakJustAboveThreshold"},
                       kCurrent,
                       steady(0.00010001f),
                       measured(kCyclesHeard, "0.00010001"),
                       0},
        DiagnosticCase{{"FaintPeak"}, kCurrent, steady(1e-05f), measured(kCyclesHeard, "1e-05"), 2},
        DiagnosticCase{
            {"FainterPeak"}, kCurrent, steady(3.5e-06f), measured(kCyclesHeard, "3.5e-06"), 2}),
    test::caseName<DiagnosticCase>);

// The listening time passes on the main queue's clock without holding it: other work still runs.
TEST(SystemAudioDiagnosticListeningTest, EndsAfterFiveSecondsWithoutBlockingTheMainQueue) {
  sim::Scenario scenario;
  sim::SimWorld world(scenario);
  const platform::Platform& platform = world.platform();
  int mainQueueItemsDuringListening = 0;

  const auto result = world.run([&] {
    const auto mainQueue = platform.dispatch.mainQueue();
    // Queued ahead of runMainQueueForever(), which does not return; the item runs once the main
    // queue has the thread.
    mainQueue->async([&] { runSystemAudioDiagnostic(platform); });
    // The items fall due at 1, 2, 3 and 4 s. None is set for 5 s, where the count would depend on
    // its order relative to the item that ends the process.
    for (int second = 1; second < 5; ++second) {
      mainQueue->asyncAfter(std::chrono::seconds(second), [&] { ++mainQueueItemsDuringListening; });
    }
    platform.dispatch.runMainQueueForever();
  });

  EXPECT_EQ(mainQueueItemsDuringListening, 4);
  EXPECT_EQ(result.endTime, kDiagnosticListeningTime);
  // Status 2 confirms that the listening path was taken, since the unsupported path ends with 0.
  EXPECT_EQ(result.exitStatus, 2);
}

}  // namespace
}  // namespace vellumor
