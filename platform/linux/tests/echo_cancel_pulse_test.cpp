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

using Samples = std::vector<float>;

// The lag (in samples) at which `pattern` best matches `signal` read from `from`, searched over
// `span` samples: by 1 ms energies first, then sample by sample around the best of those.
std::size_t bestLag(const Samples& pattern, const Samples& signal, std::size_t from,
                    std::size_t span) {
  const auto match = [&](std::size_t lag, std::size_t step) {
    double sum = 0.0;
    for (std::size_t i = 0; i + step <= pattern.size() && from + lag + i + step <= signal.size();
         i += step) {
      double a = 0.0;
      double b = 0.0;
      for (std::size_t k = i; k < i + step; ++k) {
        a += step == 1 ? pattern[k] : double(pattern[k]) * pattern[k];
        b += step == 1 ? signal[from + lag + k]
                       : double(signal[from + lag + k]) * signal[from + lag + k];
      }
      sum += a * b;
    }
    return sum;
  };
  constexpr std::size_t kMs = 16;
  std::size_t coarse = 0;
  for (std::size_t lag = 0; lag < span; lag += kMs) {
    if (match(lag, kMs) > match(coarse, kMs)) coarse = lag;
  }
  std::size_t best = coarse;
  for (std::size_t lag = coarse > 2 * kMs ? coarse - 2 * kMs : 0; lag < coarse + 2 * kMs; ++lag) {
    if (match(lag, 1) > match(best, 1)) best = lag;
  }
  return best;
}

// `heard` split into what came through of `alone` (a short filter fitted by least squares over
// each half second, so that a fraction of a sample and the canceller's gain between two runs are
// taken in) and the rest: with one talker alone recorded once, what the other left beside him.
struct Split {
  Samples talker;
  Samples rest;
};
Split splitOff(const Samples& alone, const Samples& heard) {
  constexpr int kHalf = 8;
  constexpr std::size_t kTaps = 2 * kHalf + 1;
  constexpr std::size_t kBlock = 8000;
  Split split{Samples(heard.size(), 0.0f), heard};
  const auto input = [&](std::size_t n, std::size_t tap) {
    const auto at = std::ptrdiff_t(n) + kHalf - std::ptrdiff_t(tap);
    return at >= 0 && std::size_t(at) < alone.size() ? double(alone[std::size_t(at)]) : 0.0;
  };
  for (std::size_t begin = 0; begin + kBlock <= heard.size(); begin += kBlock) {
    // Normal equations, solved by elimination with partial pivoting.
    std::vector<std::vector<double>> system(kTaps, std::vector<double>(kTaps + 1, 0.0));
    for (std::size_t n = begin; n < begin + kBlock; ++n) {
      for (std::size_t i = 0; i < kTaps; ++i) {
        for (std::size_t j = 0; j < kTaps; ++j) system[i][j] += input(n, i) * input(n, j);
        system[i][kTaps] += input(n, i) * heard[n];
      }
    }
    for (std::size_t column = 0; column < kTaps; ++column) {
      std::size_t pivot = column;
      for (std::size_t row = column; row < kTaps; ++row) {
        if (std::fabs(system[row][column]) > std::fabs(system[pivot][column])) pivot = row;
      }
      std::swap(system[column], system[pivot]);
      if (system[column][column] == 0.0) continue;
      for (std::size_t row = 0; row < kTaps; ++row) {
        if (row == column) continue;
        const double factor = system[row][column] / system[column][column];
        for (std::size_t k = column; k <= kTaps; ++k) system[row][k] -= factor * system[column][k];
      }
    }
    for (std::size_t n = begin; n < begin + kBlock; ++n) {
      double fitted = 0.0;
      for (std::size_t i = 0; i < kTaps; ++i) {
        if (system[i][i] != 0.0) fitted += system[i][kTaps] / system[i][i] * input(n, i);
      }
      split.talker[n] = float(fitted);
      split.rest[n] = heard[n] - float(fitted);
    }
  }
  return split;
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

  // Whether the echo's delay, as reported for the output's seconds from `from` to `to` once the
  // first estimate came, held within the canceller's own tolerance (4 ms).
  bool echoPathHeldStill(double from, double to) {
    const auto delays = reportedEchoDelaysMs(tool->stderrText());
    auto first = std::size_t(std::ceil(from));
    const auto last = std::min(delays.size(), std::size_t(to));
    while (first < last && delays[first] == delays.front()) ++first;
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
    // Steady: the median second, so that one second of a side primed again (below) does not
    // decide it.
    std::vector<double> seconds;
    for (double t = 9.0; t < 14.0; t += 1.0) {
      seconds.push_back(echoReduction(*onset + t, *onset + t + 1.0));
    }
    std::nth_element(seconds.begin(), seconds.begin() + 2, seconds.end());
    const double steady = seconds[2];
    const std::string name = "run" + std::to_string(run) + "_";
    RecordProperty(name + "reduction_2to3s_dB", std::to_string(early));
    RecordProperty(name + "reduction_7to8s_dB", std::to_string(later));
    RecordProperty(name + "reduction_9to14s_median_dB", std::to_string(steady));
    RecordProperty(name + "delay_ms", std::to_string(reportedEchoDelayMs(tool->stderrText())));
    if (!echoPathHeldStill(*onset, *onset + 14.0)) {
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

// The user talks over the far side, as loud as the echo and 6 dB below it, after talking alone.
// Each time his part of the right channel is split from what is left of the echo against his
// words alone (see splitOff): his level, his 20 ms frames kept, and the residual under him.
// Under load a side of the tool is primed again now and then, and the echo moves with it, more
// often in a run this long; such a run is repeated, as in the far talker's test.
TEST_P(EchoCancelPulseTest, DoubleTalkKeepsTheUser) {
  ASSERT_FALSE(nearTalker().empty());
  const Samples far = talkOver(farTalker(), 40.0);
  const double echoToNear =
      std::pow(10.0, kEchoGainDb / 20.0) *
      std::sqrt(meanSquare(far, 48000.0, 0.0, 40.0) /
                meanSquare(nearTalker(), 48000.0, 0.0, double(nearTalker().size()) / 48000.0));
  const double nearSeconds = double(nearTalker().size()) / 48000.0;
  const auto speakNear = [&](double relativeDb) {
    const float scale = float(echoToNear * std::pow(10.0, relativeDb / 20.0));
    const double at = outputSeconds();
    server.playSamples(kMicrophoneFeedSink, talkOver(nearTalker(), nearSeconds, scale));
    recordFor(nearSeconds + 1.0);
    return at;
  };
  for (int run = 1;; ++run) {
    const double aloneAt = speakNear(0.0);
    const pid_t farPlayer = server.playSamples(kSpeakerSink, far);
    recordFor(8.0);  // the canceller converges on the far talker alone
    const std::vector<std::pair<double, double>> doubleTalk{{0.0, speakNear(0.0)},
                                                            {-6.0, speakNear(-6.0)}};
    // As for the far talker alone: a run whose echo moved is repeated.
    if (!echoPathHeldStill(doubleTalk[0].second - 4.0, outputSeconds())) {
      RecordProperty("run" + std::to_string(run) + "_echo_path_moved", "true");
      ASSERT_LT(run, 3) << "the echo's path moved in every run\n" << tool->stderrText();
      server.stopPlayer(farPlayer);
      startTool();
      continue;
    }
    const Samples right = channelOf(tool->samples(), kMicrophone);
    const auto seconds = [](double t) { return std::size_t(t * kOutputRate); };
    // Alone, the user is all the right channel carries.
    const auto aloneFrom = soundFrom(right, aloneAt);
    ASSERT_TRUE(aloneFrom) << "the user never reached the right channel";
    for (const auto& [relativeDb, at] : doubleTalk) {
      SCOPED_TRACE(relativeDb);
      const float gain = float(std::pow(10.0, relativeDb / 20.0));
      Samples alone(right.begin() + std::ptrdiff_t(seconds(*aloneFrom)),
                    right.begin() + std::ptrdiff_t(seconds(*aloneFrom + nearSeconds)));
      for (float& sample : alone) sample *= gain;
      // Each play reaches the output within a second of where it was started.
      const std::size_t start = seconds(at) + bestLag(alone, right, seconds(at), seconds(1.0));
      Samples heard(right.begin() + std::ptrdiff_t(start),
                    right.begin() + std::ptrdiff_t(std::min(right.size(), start + alone.size())));
      alone.resize(heard.size());
      const Split split = splitOff(alone, heard);
      const double to = double(heard.size()) / kOutputRate - 0.5;
      const double level = decibels(meanSquare(split.talker, kOutputRate, 0.5, to) /
                                    meanSquare(alone, kOutputRate, 0.5, to));
      const double overResidual = decibels(meanSquare(split.talker, kOutputRate, 0.5, to) /
                                           meanSquare(split.rest, kOutputRate, 0.5, to));
      const auto frames = framesKept(split.talker, alone, kOutputRate, 0.5, to);
      const std::string name = "near_" + std::to_string(int(-relativeDb)) + "dB_below_echo_";
      RecordProperty(name + "level_dB", std::to_string(level));
      RecordProperty(name + "frames_kept",
                     std::to_string(frames.kept) + "/" + std::to_string(frames.spoken));
      RecordProperty(name + "user_over_residual_dB", std::to_string(overResidual));
      EXPECT_NEAR(level, 0.0, 2.0);
      EXPECT_GE(double(frames.kept), 0.9 * frames.spoken) << frames.kept << " of " << frames.spoken;
      // The split takes what differs between the two runs for residual, the canceller's own
      // differences too, so it tells less than the simulated room's exact one (23-24 dB there);
      // measured 14-20 dB here.
      EXPECT_GE(overResidual, 10.0);
    }
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, EchoCancelPulseTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor::test
