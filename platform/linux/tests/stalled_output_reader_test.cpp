// A host that stops reading standard output: the tool neither hangs its stop on it nor stalls its
// capture, and what could not be written is dropped in whole chunks, oldest first, and reported
// once.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/tests/recording_fixture.h"

namespace vellumor {
namespace {

using namespace test;

constexpr std::size_t kChunkBytes = kChunkFrames * kBytesPerFrame;
constexpr const char* kOutputDropped = "WARNING: Standard output was not read in time: dropped ";
constexpr const char* kBacklogDropped = "backlog to keep latency bounded";

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

using StalledOutputReader = RecordingTest;

TEST_P(StalledOutputReader, AnInterruptStopsTheToolWhileNoOneReadsItsAudio) {
  ASSERT_TRUE(tool->waitForOutput(10 * kChunkBytes, 5s));
  tool->pauseOutputReading();
  std::this_thread::sleep_for(5s);
  tool->interrupt();
  EXPECT_EQ(tool->waitForExit(1s), 0) << tool->stderrText();
  EXPECT_NE(tool->stderrText().find("OK stopped\n"), std::string::npos) << tool->stderrText();
}

TEST_P(StalledOutputReader, CaptureRunsOnThroughAPauseAndTheNewestAudioFollowsIt) {
  // The tone as the server delivers it to any client: where it breaks there, a break in the
  // tool's output tells nothing of the tool.
  ToolProcess reference({"/usr/bin/parec", "--raw",
                         std::string("--device=") + kSpeakerSink + ".monitor", "--format=s16le",
                         "--rate=16000", "--channels=2", "--latency-msec=20"});
  server.playTone(kSpeakerSink, 440.0, 0.5, 12.0);
  ASSERT_TRUE(toneArrives(kSystem, 440.0));
  tool->pauseOutputReading();
  const std::size_t readBeforePause = tool->outputBytes();
  const std::size_t backlogsBeforePause = countOf(tool->stderrText(), kBacklogDropped);
  std::this_thread::sleep_for(5s);
  tool->resumeOutputReading();
  std::this_thread::sleep_for(3s);

  const std::string log = tool->stderrText();
  EXPECT_EQ(countOf(log, kOutputDropped), 1u) << log;
  EXPECT_EQ(tool->outputBytes() % kChunkBytes, 0u);
  const auto served = channelOf(reference.samples(), kSystem);
  if (!slipsIn(served, 440.0).empty()) {
    GTEST_SKIP() << "the server broke the tone itself: "
                 << ::testing::PrintToString(slipsIn(served, 440.0));
  }
  // Neither side stalled while the reader did: no backlog built up to be dropped.
  EXPECT_EQ(countOf(log, kBacklogDropped), backlogsBeforePause) << log;
  // After what the pipe held when the reader stopped (and the one chunk its writer had in hand):
  // the queued second and the live audio after it, one unbroken tone.
  const std::size_t afterPipe = readBeforePause + 64 * 1024 + 2 * kChunkBytes;
  const auto samples = channelOf(tool->samples(), kSystem);
  ASSERT_GT(samples.size(), afterPipe / kBytesPerFrame + 16000);
  const std::vector<float> resumed(samples.begin() + std::ptrdiff_t(afterPipe / kBytesPerFrame),
                                   samples.end());
  EXPECT_EQ(slipsIn(resumed, 440.0), std::vector<double>{}) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledOutputReader, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor
