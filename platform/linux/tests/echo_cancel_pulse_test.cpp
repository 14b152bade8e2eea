// The tool with "--echo-cancel" on each private server, its microphone hearing the virtual speaker
// through a loopback (scripts/pulse/echo-loopback.sh: 60 ms later, -10 dB): the far talker alone
// cancelled, and cancelled again after a switch to another speaker whose echo comes later.
//
// The echo the microphone heard is the left channel through the loopback's gain, later by the
// delay the canceller reports (plus its own latency): the loopback is digital and exact, so the
// echo reduction is taken against that. The measured figures are recorded as the tests'
// properties (see them with --gtest_output=xml).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/tests/recording_fixture.h"
#include "testing/echo_reports.h"
#include "testing/speech_levels.h"
#include "testing/synthetic_speech.h"

namespace vellumor::test {
namespace {

constexpr int kEchoLatencyMs = 60;
constexpr double kEchoGainDb = -10.0;
// The right channel leaves the canceller this much after the microphone reached it.
constexpr double kCancellerLatencySeconds = 0.014;
constexpr double kLoudRms = 0.01;
constexpr double kChunkSeconds = 0.02;

// Loads the echo loopback from `speaker` on the server the environment points at; its module.
std::optional<long> loadEchoLoopback(int latencyMs, const std::string& speaker) {
  const std::string command = std::string(VELLUMOR_ECHO_LOOPBACK) + " " +
                              std::to_string(latencyMs) + " " + std::to_string(int(kEchoGainDb)) +
                              " " + speaker;
  FILE* output = popen(command.c_str(), "r");
  if (!output) return std::nullopt;
  long module = -1;
  const bool read = std::fscanf(output, "%ld", &module) == 1;
  return pclose(output) == 0 && read ? std::optional(module) : std::nullopt;
}

// The start of the first 20 ms chunk at or after `from` seconds that carries sound, in seconds.
std::optional<double> soundFrom(const std::vector<float>& channel, double from) {
  for (double t = from; (t + kChunkSeconds) * kOutputRate <= double(channel.size());
       t += kChunkSeconds) {
    if (meanSquare(channel, kOutputRate, t, t + kChunkSeconds) > kLoudRms * kLoudRms) return t;
  }
  return std::nullopt;
}

class EchoCancelPulseTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(farTalker().empty())
        << "espeak-ng renders the talkers (scripts/install-deps.sh test installs it)";
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(loadEchoLoopback(kEchoLatencyMs, kSpeakerSink));
    startTool();
  }

  void startTool() {
    tool = std::make_unique<ToolProcess>(std::vector<std::string>{VELLUMOR_TOOL, "--echo-cancel"});
    ASSERT_TRUE(tool->waitForStderr("OK started stream-only\n")) << tool->stderrText();
  }

  double outputSeconds() { return double(tool->samples().size() / 2) / kOutputRate; }

  // Lets the tool record until its output covers `seconds` more than it does now.
  void recordFor(double seconds) {
    const auto bytes = tool->outputBytes() + std::size_t(seconds * kOutputRate) * kBytesPerFrame;
    ASSERT_TRUE(tool->waitForOutput(bytes, std::chrono::milliseconds(int(seconds * 2000.0))));
  }

  // Echo over right-channel energy from `from` to `to` seconds of the output, the echo taken
  // at the delay the canceller reported for the window's end.
  double echoReduction(double from, double to) {
    const auto samples = tool->samples();
    const auto left = channelOf(samples, kSystem);
    const auto right = channelOf(samples, kMicrophone);
    const auto delays = reportedEchoDelaysMs(tool->stderrText());
    const auto report = std::min(delays.size(), std::size_t(to)) - 1;
    const double lag = delays.at(report) / 1000.0 + kCancellerLatencySeconds;
    const double echo =
        std::pow(10.0, kEchoGainDb / 10.0) * meanSquare(left, kOutputRate, from - lag, to - lag);
    return decibels(echo / meanSquare(right, kOutputRate, from, to));
  }

  // Whether the echo's delay, as reported for the output's seconds from `from` to `to`, held
  // within the canceller's own tolerance (4 ms).
  bool echoPathHeldStill(double from, double to) {
    const auto delays = reportedEchoDelaysMs(tool->stderrText());
    const auto first = std::size_t(std::ceil(from));
    const auto last = std::min(delays.size(), std::size_t(to));
    if (first >= last) return true;
    const auto [low, high] = std::minmax_element(delays.begin() + std::ptrdiff_t(first),
                                                 delays.begin() + std::ptrdiff_t(last));
    return *high - *low <= 4.0;
  }

  std::optional<double> farTalkerFrom(double from) {
    return soundFrom(channelOf(tool->samples(), kSystem), from);
  }

  PrivatePulseServer server{GetParam()};
  std::unique_ptr<ToolProcess> tool;
};

// The far talker alone. On a loaded machine the loopback now and then runs dry and its latency
// grows by a fragment, or a side of the tool is primed again: the echo's path changes, which the
// next test judges. Such a run is recorded and repeated, up to three runs, and the figures are
// judged on one whose echo held still.
TEST_P(EchoCancelPulseTest, FarTalkerAloneIsCancelled) {
  for (int run = 1;; ++run) {
    server.playSamples(kSpeakerSink, talkOver(farTalker(), 16.0));
    recordFor(17.0);
    const auto onset = farTalkerFrom(0.0);
    ASSERT_TRUE(onset) << "the far talker never reached the left channel";
    const double early = echoReduction(*onset + 2.0, *onset + 3.0);
    const double later = echoReduction(*onset + 7.0, *onset + 8.0);
    const double steady = echoReduction(*onset + 9.0, *onset + 14.0);
    const std::string name = "run" + std::to_string(run) + "_";
    RecordProperty(name + "reduction_2to3s_dB", std::to_string(early));
    RecordProperty(name + "reduction_7to8s_dB", std::to_string(later));
    RecordProperty(name + "reduction_9to14s_dB", std::to_string(steady));
    RecordProperty(name + "delay_ms", std::to_string(reportedEchoDelayMs(tool->stderrText())));
    if (!echoPathHeldStill(*onset + 2.0, *onset + 14.0)) {
      RecordProperty(name + "echo_path_moved", "true");
      ASSERT_LT(run, 3) << "the echo's path moved in every run\n" << tool->stderrText();
      startTool();
      continue;
    }
    EXPECT_GE(early, 10.0) << tool->stderrText();
    EXPECT_GE(later, 20.0);
    EXPECT_GE(steady, 25.0);
    break;
  }
}

// The user switches to other speakers whose echo comes 90 ms later: once their sound reaches the
// left channel, the echo is cancelled again within 3 s.
TEST_P(EchoCancelPulseTest, ASwitchOfSpeakersIsFollowed) {
  const std::string other = "vellumor_other_speaker";
  ASSERT_TRUE(
      server.pactl("load-module module-null-sink sink_name=" + other + " rate=48000 channels=2"));
  ASSERT_TRUE(loadEchoLoopback(kEchoLatencyMs + 90, other));
  const pid_t first = server.playSamples(kSpeakerSink, talkOver(farTalker(), 20.0));
  recordFor(8.0);
  server.stopPlayer(first);
  const double switchedAt = outputSeconds();
  ASSERT_TRUE(server.pactl("set-default-sink " + other));
  server.playSamples(other, talkOver(farTalker(), 16.0));
  recordFor(12.0);
  // The first talker's last sound has passed through the tool a few ticks after he stopped.
  const auto onset = farTalkerFrom(switchedAt + 0.3);
  ASSERT_TRUE(onset) << "the other speaker's sound never reached the left channel";
  recordFor(std::max(0.0, *onset + 8.0 - outputSeconds()));
  const double reduction = echoReduction(*onset + 2.0, *onset + 3.0);
  RecordProperty("seconds_to_the_other_speaker", std::to_string(*onset - switchedAt));
  RecordProperty("reduction_2to3s_after_dB", std::to_string(reduction));
  RecordProperty("reduction_5to8s_after_dB",
                 std::to_string(echoReduction(*onset + 5.0, *onset + 8.0)));
  RecordProperty("delay_ms", std::to_string(reportedEchoDelayMs(tool->stderrText())));
  EXPECT_GE(reduction, 10.0) << tool->stderrText();
}

INSTANTIATE_TEST_SUITE_P(Servers, EchoCancelPulseTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor::test
