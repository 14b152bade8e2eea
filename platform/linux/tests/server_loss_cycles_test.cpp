// The server dies again and again: while a recording starts (its streams being set up as the
// server goes), and while it runs (also while it is still reopening after the last loss). No
// sanitizer report, no hang, and the output keeps its cadence.
//
// CI runs a few cycles of each; VELLUMOR_KILL_CYCLES asks for more (scripts/pulse/kill-cycles.sh).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/tests/recording_fixture.h"

namespace vellumor {
namespace {

using namespace test;

constexpr std::size_t kHalfSecondOfOutput = 8000 * kBytesPerFrame;

int cycleCount() {
  const char* asked = std::getenv("VELLUMOR_KILL_CYCLES");
  return asked ? std::atoi(asked) : 10;
}

bool sanitizerSpoke(const std::string& error) {
  return error.find("Sanitizer") != std::string::npos ||
         error.find("runtime error:") != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class ServerLossCyclesTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(ServerLossCyclesTest, KillingTheServerWhileARecordingStarts) {
  PrivatePulseServer server(GetParam());
  // Just before the microphone's stream is set up, and just before the system audio's.
  const char* const triggers[] = {"INFO: System audio capture only", "BACKEND core-audio-tap"};
  for (int cycle = 0; cycle < cycleCount(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(server.start());
    ToolProcess tool({VELLUMOR_TOOL});
    ASSERT_TRUE(tool.waitForStderr(triggers[cycle % 2], 15s, 200us)) << tool.stderrText();
    // A little later each time, to meet the start at another step.
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (cycle / 2 % 6)));
    server.kill();

    // The start fails in order, or goes on without the server.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!tool.waitForExit(0ms) &&
           tool.stderrText().find("OK started stream-only\n") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "hung: " << tool.stderrText();
      std::this_thread::sleep_for(10ms);
    }
    if (const auto status = tool.waitForExit(0ms)) {
      EXPECT_EQ(*status, 1) << tool.stderrText();
      EXPECT_NE(tool.stderrText().find("\nERR "), std::string::npos) << tool.stderrText();
    } else {
      const std::size_t bytes = tool.outputBytes();
      EXPECT_TRUE(tool.waitForOutput(bytes + kHalfSecondOfOutput, 3s)) << "cadence lost";
      tool.interrupt();
      EXPECT_EQ(tool.waitForExit(), 0) << tool.stderrText();
    }
    EXPECT_FALSE(sanitizerSpoke(tool.stderrText())) << tool.stderrText();
  }
}

TEST_P(ServerLossCyclesTest, KillingTheServerWhileARecordingRuns) {
  PrivatePulseServer server(GetParam());
  ASSERT_TRUE(server.start());
  ToolProcess tool({VELLUMOR_TOOL});
  ASSERT_TRUE(tool.waitForStderr("OK started stream-only\n")) << tool.stderrText();
  const std::string back = "INFO: System audio capture is back\n";
  for (int cycle = 0; cycle < cycleCount(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const std::size_t returns = occurrences(tool.stderrText(), back);
    server.kill();
    const std::size_t bytes = tool.outputBytes();
    EXPECT_TRUE(tool.waitForOutput(bytes + kHalfSecondOfOutput, 3s)) << "cadence lost";
    ASSERT_TRUE(server.start());
    if (cycle % 2 == 0) {
      // Every other time the next loss meets the capture while it is still coming back.
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * (cycle % 8)));
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (occurrences(tool.stderrText(), back) <= returns) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tool.stderrText();
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_FALSE(tool.waitForExit(0ms).has_value()) << tool.stderrText();
  tool.interrupt();
  EXPECT_EQ(tool.waitForExit(), 0) << tool.stderrText();
  EXPECT_FALSE(sanitizerSpoke(tool.stderrText())) << tool.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLossCyclesTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor
