// The checker itself: a clean interrupted recording passes, and each way of breaking it is reported
// under its invariant's name.

#include "torture/run_invariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vellumor::torture {
namespace {

using namespace std::chrono_literals;

// The interrupt at 1 s falls well inside the 3 s run length, so the run has time to start, emit
// audio and be stopped by the interrupt.
ToolRun interruptedRecording() {
  sim::Scenario scenario;
  scenario.runLength = 3s;
  scenario.interruptTimes = {1s};
  return runTool(scenario, Mode::recording);
}

TEST(RunInvariantsTest, ACleanRunPassesAndEveryBreakageIsNamed) {
  const ToolRun clean = interruptedRecording();
  // The unbroken run has to pass first: a violation already present here would also show up in the
  // broken copies and could satisfy their checks.
  ASSERT_EQ(checkInvariants(clean), std::vector<std::string>{});
  ASSERT_GT(clean.stdoutBytes, 0u);

  // Returns a reference so that a breakage can overwrite the line in place; it needs at least one
  // recorded write.
  const auto lastLine = [](ToolRun& run) -> std::string& { return run.stderrWrites.back().bytes; };
  // Each entry pairs an invariant with one edit that violates it. Adding 4 bytes leaves a partial
  // chunk, whereas 1280 * 100 keeps the chunks whole but would need 100 ticks, or 2 s, more.
  const std::vector<std::pair<const char*, std::function<void(ToolRun&)>>> breakages{
      {"stdout", [](ToolRun& run) { run.stdoutBytes += 4; }},
      {"stdout",
       [](ToolRun& run) {
         // Without an exact match nothing changes, and the expectation below then fails.
         for (auto& write : run.stderrWrites) {
           if (write.bytes == "OK started stream-only\n") write.stdoutBytesBefore = 1280;
         }
       }},
      {"stdout", [](ToolRun& run) { run.stdoutBytes += 1280 * 100; }},
      {"protocol", [&](ToolRun& run) { run.stderrWrites.push_back(run.stderrWrites.back()); }},
      {"protocol", [&](ToolRun& run) { lastLine(run) = "OK stopped\nOK stopped\n"; }},
      {"protocol", [](ToolRun& run) { run.stderrWrites.front().bytes = "READY microphone\n"; }},
      {"exit", [](ToolRun& run) { run.result.exitStatus = 1; }},
      {"exit", [&](ToolRun& run) { lastLine(run) = "ERR broken\n"; }},
      {"ending", [](ToolRun& run) { run.result.exitStatus.reset(); }},
      {"ending", [](ToolRun& run) { run.result.endTime = 5s; }},
      {"bounded", [](ToolRun& run) { run.mostRingSamples = run.ringCapacity + 1; }},
      {"bounded", [](ToolRun& run) { run.mostPendingEvents = 100000; }},
  };
  for (const auto& [invariant, breakIt] : breakages) {
    // A fresh copy keeps breakages from adding up.
    ToolRun broken = clean;
    breakIt(broken);
    const auto violations = checkInvariants(broken);
    const std::string prefix = std::string(invariant) + ": ";
    // One edit may upset several invariants, so other violations are allowed beside the named one.
    EXPECT_TRUE(
        std::any_of(violations.begin(), violations.end(),
                    [&](const std::string& violation) { return violation.rfind(prefix, 0) == 0; }))
        << invariant << " not among: " << ::testing::PrintToString(violations);
  }
}

}  // namespace
}  // namespace vellumor::torture
