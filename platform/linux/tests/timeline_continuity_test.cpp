// One continuous timeline on a real server: a tone played from the first moments of a recording,
// and one played after the default sink has changed, reach the output without a single slip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/tests/recording_fixture.h"

namespace vellumor {
namespace {

using namespace test;

// Places where a pure tone at `frequency` breaks (y[k+1] + y[k-1] = 2 cos(w) y[k] missed by more
// than a hundredth of full scale) between its first and its last audible frame, its fades left
// out.
std::vector<std::size_t> slipsIn(const std::vector<float>& samples, double frequency) {
  const auto audible = [](float sample) { return std::fabs(sample) > 0.2f; };
  const auto first = std::find_if(samples.begin(), samples.end(), audible);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), audible);
  std::vector<std::size_t> slips;
  if (first == samples.end()) return slips;
  const auto from = std::size_t(first - samples.begin()) + 800;
  const auto until = samples.size() - std::size_t(last - samples.rbegin()) - 800;
  const double twoCos = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / kOutputRate);
  for (std::size_t k = from; k + 1 < until; ++k) {
    if (std::fabs(samples[k + 1] + samples[k - 1] - twoCos * samples[k]) > 0.01) {
      slips.push_back(k);
      k += 160;  // one slip, not each frame of it
    }
  }
  return slips;
}

class TimelineOnAServer : public RecordingTest {
 protected:
  // A 20 s tone into the device from the moment recording has started.
  void expectToneFromTheFirstMomentsNeverSlips(const char* sink, Channel channel,
                                               double frequency) {
    server.playTone(sink, frequency, 0.5, 20.0);
    std::this_thread::sleep_for(19s);
    const auto samples = channelOf(tool->samples(), channel);
    ASSERT_GT(toneAmplitude(tail(samples, 8000), frequency, kOutputRate), 0.1);
    EXPECT_EQ(slipsIn(samples, frequency), std::vector<std::size_t>{});
  }
};

TEST_P(TimelineOnAServer, ToneOnTheSpeakerFromTheFirstMomentsNeverSlips) {
  expectToneFromTheFirstMomentsNeverSlips(test::kSpeakerSink, kSystem, 440.0);
}

TEST_P(TimelineOnAServer, ToneOnTheMicrophoneFromTheFirstMomentsNeverSlips) {
  expectToneFromTheFirstMomentsNeverSlips(test::kMicrophoneFeedSink, kMicrophone, 317.0);
}

TEST_P(TimelineOnAServer, ToneOnANewDefaultSinkNeverSlips) {
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(
      server.pactl("load-module module-null-sink sink_name=headphones rate=44100 channels=2"));
  ASSERT_TRUE(server.pactl("set-default-sink headphones"));
  // The move to the new sink may restart the capture for its format, which is allowed one splice;
  // what is judged is the new sink's audio once the capture runs there.
  tool->waitForStderr("tap format changed", 3s);
  server.playTone("headphones", 440.0, 0.5, 8.0);
  std::this_thread::sleep_for(7s);
  const auto left = channelOf(tool->samples(), kSystem);
  ASSERT_GT(toneAmplitude(tail(left, 8000), 440.0, kOutputRate), 0.1);
  EXPECT_EQ(slipsIn(left, 440.0), std::vector<std::size_t>{}) << tool->stderrText();
}

INSTANTIATE_TEST_SUITE_P(Servers, TimelineOnAServer, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor
