// The whole tool with "--echo-cancel" on the simulated platform, its microphone hearing the
// system device's sound through a room: the right channel where the far side talks alone, where
// both talk, and where the user talks alone; and the speech gate, without the flag, losing the
// user in double talk. The measured figures are recorded as the tests' properties (see them with
// --gtest_output=xml).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/echo_path.h"
#include "testing/echo_reports.h"
#include "testing/speech_levels.h"
#include "testing/synthetic_speech.h"
#include "testing/talkers_test.h"
#include "testing/text_lines.h"
#include "testing/tool_on_sim.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

constexpr double kDeviceRate = 48000.0;
constexpr double kStreamRate = 16000.0;
constexpr double kNearFrom = 8.0;  // seconds: the far side talks alone before, both after
constexpr double kRunSeconds = 16.0;

using Samples = std::vector<float>;
using test::decibels;
using test::framesKept;
using test::meanSquare;
using test::talkOver;

// The right channel of the stream, as floats.
Samples rightChannel(const std::string& stream) {
  Samples right(stream.size() / 4);
  for (std::size_t i = 0; i < right.size(); ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, stream.data() + 4 * i + 2, 2);  // the test host is little-endian
    right[i] = float(sample) / 32768.0f;
  }
  return right;
}

struct Room {
  sim::EchoPath echo;
  float nearScale = 0.0f;  // 0: the user is silent
  bool farTalks = true;
  double micClockPpm = 0.0;  // the microphone's clock against the speaker's (the host's)
};

sim::RunResult record(const Room& room, bool echoCancel) {
  sim::Scenario scenario;
  scenario.runLength =
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kRunSeconds));
  scenario.echo = room.echo;
  scenario.microphone.timing.clockPpm = room.micClockPpm;
  if (room.farTalks) {
    scenario.coreAudio.signal = sim::Signal::fromSamples(talkOver(test::farTalker(), kRunSeconds));
  }
  if (room.nearScale != 0.0f) {
    scenario.microphone.signal = sim::Signal::fromSamples(
        talkOver(test::nearTalker(), kRunSeconds, room.nearScale, kNearFrom));
  }
  return test::runToolOnSim(std::move(scenario), echoCancel
                                                     ? std::vector<std::string>{"--echo-cancel"}
                                                     : std::vector<std::string>{});
}

// What the microphone heard of the far talker alone, per device sample.
Samples echoHeard(const sim::EchoPath& path) {
  const sim::Signal far = sim::Signal::fromSamples(talkOver(test::farTalker(), kRunSeconds));
  const sim::SpeakerEcho echo(path, far, kDeviceRate, 0.0);
  Samples heard(far.samples.size(), 0.0f);
  echo.addTo(heard, 0, kDeviceRate, 0.0);
  return heard;
}

using EchoCancelScenarioTest = test::TalkersTest;

// One announcement, and a canceller line after every gate line; without the flag neither.
TEST_F(EchoCancelScenarioTest, AnnouncesItselfAndReportsWithTheGateLines) {
  for (const bool echoCancel : {true, false}) {
    SCOPED_TRACE(echoCancel);
    const auto lines = test::linesOf(record({}, echoCancel).standardError);
    int announced = 0;
    int gateLines = 0;
    int reports = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("INFO: Echo cancellation on", 0) == 0) ++announced;
      if (lines[i].rfind("DEBUG: L(Sys): ", 0) == 0) {
        ++gateLines;
        if (i + 1 < lines.size() && lines[i + 1].rfind("DEBUG: Echo canceller - delay: ", 0) == 0) {
          ++reports;
        }
      }
    }
    EXPECT_EQ(announced, echoCancel ? 1 : 0);
    EXPECT_GE(gateLines, int(kRunSeconds) - 1);
    EXPECT_EQ(reports, echoCancel ? gateLines : 0);
  }
}

// The far talker alone: the echo reduction on the right channel over time, for the room's delays,
// and with the microphone's clock 100 ppm off the speaker's, which the readers' steering takes out.
// The delay the canceller finds is the room's plus the difference of the two sides' latencies in
// the tool, the same for every room: the 0 ms room, first, shows it.
TEST_F(EchoCancelScenarioTest, FarTalkerAloneIsCancelledAtEveryDelayAndDrift) {
  struct Case {
    double delayMs;
    double micClockPpm;
  };
  double pipelineOffsetMs = 0.0;
  for (const Case room :
       {Case{0.0, 0.0}, Case{40.0, 0.0}, Case{150.0, 0.0}, Case{300.0, 0.0}, Case{40.0, 100.0}}) {
    SCOPED_TRACE(testing::Message() << room.delayMs << " ms, " << room.micClockPpm << " ppm");
    const sim::EchoPath path{room.delayMs, -6.0, 100.0};
    const auto result = record({path, 0.0f, true, room.micClockPpm}, true);
    const Samples right = rightChannel(result.standardOutput);
    const Samples echo = echoHeard(path);
    const auto reduction = [&](double from, double to) {
      return decibels(meanSquare(echo, kDeviceRate, from, to) /
                      meanSquare(right, kStreamRate, from, to));
    };
    const std::string name = "delay" + std::to_string(int(room.delayMs)) + "ms_drift" +
                             std::to_string(int(room.micClockPpm)) + "ppm_";
    RecordProperty(name + "reduction_2to3s_dB", std::to_string(reduction(2.0, 3.0)));
    RecordProperty(name + "reduction_7to8s_dB", std::to_string(reduction(7.0, 8.0)));
    RecordProperty(name + "reduction_9to15s_dB", std::to_string(reduction(9.0, 15.0)));
    if (room.delayMs == 40.0 && room.micClockPpm == 0.0) {
      EXPECT_GE(reduction(2.0, 3.0), 10.0);
      EXPECT_GE(reduction(7.0, 8.0), 20.0);
      EXPECT_GE(reduction(9.0, 15.0), 25.0);
    }
    EXPECT_GE(reduction(9.0, 15.0), 20.0);
    const double found = test::reportedEchoDelayMs(result.standardError);
    RecordProperty(name + "found_ms", std::to_string(found));
    if (room.delayMs == 0.0) pipelineOffsetMs = found;
    EXPECT_NEAR(found - pipelineOffsetMs, room.delayMs, 2.0);
  }
}

// The user talks over the far side from kNearFrom on, as loud as the echo and 6 dB below it. The
// right channel is split into what came through of the user and what is left of the echo by
// recording twice, the user's signal inverted the second time: half the difference is the user,
// half the sum the residual. The user's level is measured against the user alone, with the
// canceller on.
TEST_F(EchoCancelScenarioTest, DoubleTalkKeepsTheUserAndTheGateDoesNot) {
  const sim::EchoPath room{};
  const Samples echo = echoHeard(room);
  const Samples near = talkOver(test::nearTalker(), kRunSeconds, 1.0f, kNearFrom);
  const double echoToNear = std::sqrt(meanSquare(echo, kDeviceRate, 1.0, kNearFrom) /
                                      meanSquare(near, kDeviceRate, kNearFrom, kRunSeconds));
  const double from = kNearFrom + 0.5;
  const double to = kRunSeconds - 0.5;
  for (const double relativeDb : {0.0, -6.0}) {
    SCOPED_TRACE(relativeDb);
    const auto scale = float(echoToNear * std::pow(10.0, relativeDb / 20.0));
    const Samples alone = rightChannel(record({room, scale, false}, true).standardOutput);
    for (const bool echoCancel : {true, false}) {
      SCOPED_TRACE(echoCancel);
      const Samples with = rightChannel(record({room, scale}, echoCancel).standardOutput);
      const Samples against = rightChannel(record({room, -scale}, echoCancel).standardOutput);
      const std::size_t length = std::min({with.size(), against.size(), alone.size()});
      Samples user(length);
      Samples residual(length);
      for (std::size_t i = 0; i < length; ++i) {
        user[i] = 0.5f * (with[i] - against[i]);
        residual[i] = 0.5f * (with[i] + against[i]);
      }
      const double level = decibels(meanSquare(user, kStreamRate, from, to) /
                                    meanSquare(alone, kStreamRate, from, to));
      const auto frames = framesKept(user, alone, kStreamRate, from, to);
      const std::string run = std::string(echoCancel ? "cancelled" : "gated") + "_near_" +
                              std::to_string(int(-relativeDb)) + "dB_below_echo_";
      RecordProperty(run + "level_dB", std::to_string(level));
      RecordProperty(run + "frames_kept",
                     std::to_string(frames.kept) + "/" + std::to_string(frames.spoken));
      RecordProperty(run + "user_over_residual_dB",
                     std::to_string(decibels(meanSquare(user, kStreamRate, from, to) /
                                             meanSquare(residual, kStreamRate, from, to))));
      if (echoCancel) {
        EXPECT_NEAR(level, 0.0, 2.0);
        EXPECT_GE(double(frames.kept), 0.9 * frames.spoken)
            << frames.kept << " of " << frames.spoken;
        EXPECT_GE(decibels(meanSquare(user, kStreamRate, from, to) /
                           meanSquare(residual, kStreamRate, from, to)),
                  15.0);
      } else {
        // The gate mutes the microphone whenever the far side talks: the user is lost.
        EXPECT_LT(level, -20.0);
        EXPECT_LT(double(frames.kept), 0.1 * frames.spoken);
      }
    }
  }
}

// The user alone, no far side: the canceller changes his level by no more than 0.5 dB against the
// tool without it.
TEST_F(EchoCancelScenarioTest, UserAloneKeepsHisLevel) {
  const Room userAlone{sim::EchoPath{}, 0.5f, false};
  const Samples cancelled = rightChannel(record(userAlone, true).standardOutput);
  const Samples plain = rightChannel(record(userAlone, false).standardOutput);
  const double change =
      decibels(meanSquare(cancelled, kStreamRate, kNearFrom + 0.5, kRunSeconds - 0.5) /
               meanSquare(plain, kStreamRate, kNearFrom + 0.5, kRunSeconds - 0.5));
  RecordProperty("level_change_dB", std::to_string(change));
  EXPECT_NEAR(change, 0.0, 0.5);
}

}  // namespace
}  // namespace vellumor
