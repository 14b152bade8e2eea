#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"
#include "recorder/tests/timeline_probe.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

constexpr double kSystemToneHz = 1000.0;
constexpr std::size_t kBytesPerChunk = 1280;  // 320 frames of 16-bit stereo

// Follows the left channel of the PCM stream as it is written, frame by frame: a pure tone obeys
// y[k+1] + y[k-1] = 2 cos(w) y[k], so any lost, repeated or misplaced sample shows up at once.
class LeftToneFollower {
 public:
  void take(std::string_view bytes) {
    stereo_.take(bytes,
                 [this](std::int16_t left, std::int16_t right) { frame(left / 32768.0, right); });
    totalBytes_ += bytes.size();
  }

  std::size_t totalBytes() const { return totalBytes_; }
  std::uint64_t breaks() const { return breaks_; }
  std::uint64_t audibleRightFrames() const { return audibleRight_; }
  double leftPeak() const { return leftPeak_; }

 private:
  void frame(double left, std::int16_t right) {
    // Skip the first half second: the chunks before the rings have filled are padded.
    if (++frames_ > 8000) {
      const double miss = left + beforeLast_ - twoCos_ * last_;
      if (std::fabs(miss) > 0.01) ++breaks_;
      leftPeak_ = std::max(leftPeak_, std::fabs(left));
      if (right != 0) ++audibleRight_;
    }
    beforeLast_ = last_;
    last_ = left;
  }

  const double twoCos_ = 2.0 * std::cos(2.0 * std::numbers::pi * kSystemToneHz / 16000.0);
  test::StereoFrames stereo_;
  std::size_t totalBytes_ = 0;
  std::uint64_t frames_ = 0;
  double last_ = 0.0;
  double beforeLast_ = 0.0;
  std::uint64_t breaks_ = 0;
  std::uint64_t audibleRight_ = 0;
  double leftPeak_ = 0.0;
};

// An hour with both sides speaking and the microphone's route changing every four minutes,
// alternating its width (the rate changes are covered by the shorter tests, at a fraction of the
// cost): the output keeps exact time, the system tone never breaks, the gate
// keeps the microphone muted, and neither ring builds up.
TEST(RecordingLongRunTest, AnHourOfBothSidesWithRouteChangesKeepsTimeAndContinuity) {
  constexpr auto kLength = 3600s;
  sim::Scenario scenario;
  scenario.runLength = kLength + 10s;
  scenario.coreAudio.signal = sim::Signal::tone(kSystemToneHz, 0.5f);
  scenario.coreAudio.tapFormat = sim::floatInterleavedDescription(48000.0, 1);
  scenario.microphone.signal = sim::Signal::tone(440.0, 0.5f);
  for (auto at = 240s; at < kLength; at += 240s) {
    const bool odd = (at / 240s) % 2 == 1;
    scenario.microphone.configurationChanges.push_back(
        {at, odd ? sim::MicrophoneFormat{48000.0, 2} : sim::MicrophoneFormat{48000.0, 1}});
  }
  sim::SimWorld world(scenario);
  LeftToneFollower follower;
  world.setOutputSink([&](int fileDescriptor, std::string_view bytes) {
    if (fileDescriptor == 1) follower.take(bytes);
  });

  auto recorder = Recorder::make(world.platform());
  std::optional<platform::Duration> startedAt;
  recorder->start([&](std::optional<platform::Error> error) {
    ASSERT_EQ(error, std::nullopt);
    startedAt = world.now();
  });
  world.runUntilIdle();
  ASSERT_TRUE(startedAt.has_value());

  std::int64_t mostSystemWaiting = 0;
  std::int64_t mostMicWaiting = 0;
  while (world.now() - *startedAt < kLength) {
    world.runFor(1s);
    mostSystemWaiting = std::max(mostSystemWaiting, recorder->systemAudioBuffer->availableCount());
    mostMicWaiting = std::max(mostMicWaiting, recorder->micAudioBuffer->availableCount());
  }

  // The timer's first tick comes at the start, then one every 20 ms.
  const auto chunks = std::size_t((world.now() - *startedAt) / 20ms) + 1;
  EXPECT_EQ(follower.totalBytes(), chunks * kBytesPerChunk);
  EXPECT_EQ(follower.breaks(), 0u);
  EXPECT_NEAR(follower.leftPeak(), 0.5, 0.02);
  EXPECT_EQ(follower.audibleRightFrames(), 0u);
  EXPECT_LT(mostSystemWaiting, 2 * 960 + 1024);
  EXPECT_LT(mostMicWaiting, 2 * 4096 + 960);
  EXPECT_EQ(world.engines().size(), 15u);
}

}  // namespace
}  // namespace vellumor
