#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/tool_on_sim.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

// The host going away while recording: by default the next chunk's write ends the process through
// SIGPIPE, with no further line; a host that started us with SIGPIPE ignored only loses the chunks,
// and recording goes on until the interrupt.
TEST(BrokenPipeTest, ClosingTheReadEndEndsTheProcessUnlessSigpipeIsIgnored) {
  struct Case {
    bool sigpipeIgnored;
    std::optional<int> exitStatus;
    std::optional<int> killedBySignal;
  };
  for (const Case& c : {Case{false, std::nullopt, SIGPIPE}, Case{true, 0, std::nullopt}}) {
    sim::Scenario scenario;
    scenario.runLength = 3s;
    scenario.stdoutClosedAt = 1s;
    scenario.sigpipeIgnored = c.sigpipeIgnored;
    scenario.interruptTimes = {2s};
    const sim::RunResult result = test::runToolOnSim(scenario);

    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
    EXPECT_EQ(result.killedBySignal, c.killedBySignal);
    // Whole chunks up to the close, nothing after it.
    EXPECT_EQ(result.standardOutput.size(), 50u * 1280u);
    const bool stopped = result.standardError.find("OK stopped\n") != std::string::npos;
    EXPECT_EQ(stopped, c.sigpipeIgnored);
    EXPECT_EQ(result.endTime, c.sigpipeIgnored ? 2s : 1s);
  }
}

}  // namespace
}  // namespace vellumor
