#include <gtest/gtest.h>

#include "platform/linux/tests/recording_fixture.h"

// Registered to run alone: the cadence is what the machine gives the tool's timer, and other tests
// running at the same time take it away.
namespace vellumor {
namespace {

using namespace test;

TEST_P(RecordingTest, OutputKeeps16000FramesPerSecondInWholeFrames) {
  ASSERT_TRUE(tool->waitForOutput(16000 * kBytesPerFrame, 5s));
  const auto start = std::chrono::steady_clock::now();
  const std::size_t startBytes = tool->outputBytes();
  std::this_thread::sleep_for(10s);
  const std::size_t bytes = tool->outputBytes() - startBytes;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double framesPerSecond = static_cast<double>(bytes / kBytesPerFrame) / seconds;
  EXPECT_NEAR(framesPerSecond, 16000.0, 16000.0 * 0.005)
      << bytes << " bytes in " << seconds << " s";

  tool->interrupt();
  EXPECT_EQ(tool->waitForExit(), 0);
  EXPECT_EQ(tool->outputBytes() % kBytesPerFrame, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cadence, RecordingTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor
