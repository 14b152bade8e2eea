// A thousand recordings, each interrupted at a random moment of its life: while the tool announces
// itself, during the permission wait, during the ScreenCaptureKit start, at a route change, while
// recording, and a second time during a stop. Every run prints "OK stopped" once and exits 0: the
// interrupt is handled from before "READY" is announced.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "torture/run_invariants.h"
#include "torture/tool_run.h"

namespace vellumor::torture {
namespace {

using namespace std::chrono_literals;
using platform::Duration;

constexpr int kRuns = 1000;
constexpr Duration kPermissionDelay = 300ms;
constexpr Duration kContentDelay = 50ms;
constexpr Duration kStartDelay = 200ms;
constexpr Duration kStopDelay = 150ms;
constexpr Duration kRouteChangeAt = 1500ms;
constexpr Duration kLatestInterrupt = 3s;

// The engine's sequence is fixed by the C++ standard and reduced by plain modulo, so one seed
// gives the same interrupts with any standard library.
class InterruptDraws {
 public:
  explicit InterruptDraws(std::uint64_t seed) : random_(seed) {}
  // chance(4) is true for the remainders 0 to 3 of 100.
  bool chance(int percent) { return int(random_() % 100) < percent; }
  // Uniform over [0, limit) but for a negligible modulo bias; `limit` must be above zero.
  Duration below(Duration limit) {
    return Duration(std::int64_t(random_() % std::uint64_t(limit.count())));
  }

 private:
  std::mt19937_64 random_;
};

// Gives every wait a length, so that an interrupt can land inside it. The system version is what
// selects the back end.
sim::Scenario slowWaitsScenario(bool screenCaptureKit) {
  sim::Scenario scenario;
  scenario.runLength = 4s;
  scenario.osVersion = screenCaptureKit ? platform::OperatingSystemVersion{14, 1, 0}
                                        : platform::OperatingSystemVersion{15, 0, 0};
  scenario.microphone.permissionDelay = kPermissionDelay;
  scenario.microphone.configurationChanges.push_back({kRouteChangeAt, std::nullopt});
  scenario.screenCapture.contentDelay = kContentDelay;
  scenario.screenCapture.startDelay = kStartDelay;
  scenario.screenCapture.stopDelay = kStopDelay;
  return scenario;
}

// Where in the recording's life the first SIGINT landed.
const char* phaseOf(const sim::Scenario& scenario, bool screenCaptureKit) {
  // This test must come first: such a scenario has no interrupt times, and front() needs one.
  if (scenario.interruptWhileAnnouncing) return "announcing";
  const Duration first = scenario.interruptTimes.front();
  if (first < kPermissionDelay) return "permission wait";
  // With the delays above, this phase runs from 300 ms to 550 ms.
  if (screenCaptureKit && first < kPermissionDelay + kContentDelay + kStartDelay) {
    return "ScreenCaptureKit start";
  }
  // Only the exact instant counts; a free draw would hardly ever hit it, so the test sets it on
  // purpose in some runs.
  if (first == kRouteChangeAt) return "route change";
  return "recording";
}

// Leaves out the DEBUG lines, so that a failure shows the protocol lines and the interrupts that
// led to it.
std::string report(const ToolRun& run, const std::vector<std::string>& violations) {
  std::string text;
  for (const auto& violation : violations) text += violation + "\n";
  for (const auto time : run.scenario.interruptTimes) {
    text += "SIGINT at " + std::to_string(time.count()) + " ns\n";
  }
  for (const auto& write : run.stderrWrites) {
    if (write.bytes.rfind("DEBUG: ", 0) != 0) text += write.bytes;
  }
  return text;
}

TEST(RandomInterruptsTest, EveryInterruptedRecordingStopsOnce) {
  InterruptDraws draw(13);
  std::map<std::string, int> phases;
  for (int i = 0; i < kRuns; ++i) {
    // Odd runs use ScreenCaptureKit, so each back end gets 500 of the 1000.
    const bool screenCaptureKit = i % 2 == 1;
    sim::Scenario scenario = slowWaitsScenario(screenCaptureKit);
    if (draw.chance(4)) {
      scenario.interruptWhileAnnouncing = true;
    } else {
      const Duration first = draw.chance(4) ? kRouteChangeAt : draw.below(kLatestInterrupt);
      scenario.interruptTimes.push_back(first);
      // The second interrupt follows within 150 ms, soon enough to fall into a stop that is still
      // waiting.
      if (draw.chance(30)) scenario.interruptTimes.push_back(first + draw.below(kStopDelay));
    }
    const char* phase = phaseOf(scenario, screenCaptureKit);
    const ToolRun run = runTool(scenario, Mode::recording);
    const auto violations = checkInvariants(run);
    ASSERT_TRUE(violations.empty()) << report(run, violations);

    const std::string& lines = run.result.standardError;
    ASSERT_EQ(run.result.exitStatus, 0) << report(run, violations);
    if (scenario.interruptWhileAnnouncing) {
      // The whole text is compared, so a BACKEND, "OK started" or DEBUG line would fail here too.
      ASSERT_EQ(lines, "READY\nOK stopped\n");
    }
    std::size_t stops = 0;
    for (auto at = lines.find("OK stopped\n"); at != std::string::npos;
         at = lines.find("OK stopped\n", at + 1)) {
      ++stops;
    }
    ASSERT_EQ(stops, 1u) << report(run, violations);
    ++phases[phase];
    const auto& times = scenario.interruptTimes;
    // Only a ScreenCaptureKit stop takes time, and only once its start is under way, from 350 ms
    // on. Interrupts at 1000 and 1100 ms then count as one during a stop.
    const bool stopWaits =
        screenCaptureKit && !times.empty() && times.front() >= kPermissionDelay + kContentDelay;
    if (times.size() == 2 && stopWaits && times[1] - times[0] < kStopDelay) ++phases["stop"];
  }
  for (const char* phase : {"announcing", "permission wait", "ScreenCaptureKit start",
                            "route change", "recording", "stop"}) {
    // Keeps the test from passing without covering a phase, say after a change to the delays or
    // the draws; a phase never counted reads as 0.
    EXPECT_GT(phases[phase], 0) << "no SIGINT landed in phase: " << phase;
  }
}

}  // namespace
}  // namespace vellumor::torture
