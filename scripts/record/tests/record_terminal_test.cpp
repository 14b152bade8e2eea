// The record command as a person at a terminal uses it: scripts/record.sh in a tmux pane, on a
// private server of each kind, a tone played into each virtual device, Ctrl-C, then the WAV file
// opened in sox.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "scripts/record/tests/shell.h"
#include "testing/text_lines.h"

namespace vellumor {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSilent = -std::numeric_limits<double>::infinity();
constexpr double kOutputRate = 16000.0;
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kBytesPerFrame = 4;

// A level as the summary, the status line or sox print it, punctuation after it ignored.
double decibelsIn(const std::string& text) {
  return text.starts_with("-inf") ? kSilent : std::stod(text);
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The words of the last line of `text` that holds `marker`; none when no line does.
std::vector<std::string> wordsOfLineWith(const std::string& text, const std::string& marker) {
  std::vector<std::string> words;
  for (const auto& line : linesOf(text)) {
    if (line.find(marker) != std::string::npos) words = wordsOf(line);
  }
  return words;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (auto candidate : linesOf(text)) {
    candidate.erase(candidate.find_last_not_of(' ') + 1);
    if (candidate == line) return true;
  }
  return false;
}

// The status line as the pane shows it:
// "00:04  sys [####---|-]  -12 dB  mic [------] -inf dB  gate closed  warnings 0".
struct StatusLine {
  double system;  // held peaks, dBFS
  double microphone;
  std::string gate;
};

std::optional<StatusLine> statusLineIn(const std::string& pane) {
  const auto words = wordsOfLineWith(pane, "  sys [");
  if (words.size() != 13 || words[1] != "sys" || words[5] != "mic" || words[9] != "gate") {
    return std::nullopt;
  }
  return StatusLine{decibelsIn(words[3]), decibelsIn(words[7]), words[10]};
}

// Peak and RMS level in dB of one channel of a WAV file, as sox measures them.
struct SoxLevels {
  double peak = 0;
  double rms = 0;
};

SoxLevels soxLevels(const std::string& wav, int channel) {
  const std::string stats =
      outputOf("sox " + shellWord(wav) + " -n remix " + std::to_string(channel) + " stats 2>&1");
  const auto peak = wordsOfLineWith(stats, "Pk lev dB");
  const auto rms = wordsOfLineWith(stats, "RMS lev dB");
  if (peak.size() < 4 || rms.size() < 4) {
    ADD_FAILURE() << stats;
    return {};
  }
  return {decibelsIn(peak[3]), decibelsIn(rms[3])};
}

std::string soxInfo(const std::string& option, const std::string& wav) {
  auto text = outputOf("soxi " + option + " " + shellWord(wav));
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

class RecordCommandInATerminal : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  void TearDown() override { std::system((tmux() + "kill-server 2>/dev/null").c_str()); }

  std::string tmux() const { return "tmux -S " + shellWord(folder + "/tmux.sock") + " "; }
  std::string pane() const { return outputOf(tmux() + "capture-pane -p"); }

  // Starts the command in a fresh pane (it inherits the server's client environment); the pane
  // stays after it, with its exit status.
  void start(const std::string& arguments) {
    const std::string command = "cd " + shellWord(folder) +
                                " && VELLUMOR_AUDIO_CAPTURE_BINARY=" + shellWord(VELLUMOR_TOOL) +
                                " " + shellWord(VELLUMOR_SOURCE_DIR "/scripts/record.sh") + " " +
                                arguments + "; echo \"exit status $?\"; sleep 600";
    ASSERT_EQ(
        std::system(
            (tmux() + "-f /dev/null new-session -d -x 100 -y 30 " + shellWord(command)).c_str()),
        0);
  }

  // Looks at the pane every 100 ms until `holds` is true of it.
  bool waitForPane(const std::function<bool(const std::string&)>& holds,
                   std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (holds(pane())) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Plays a 2 s tone into `sink` and waits, while it plays, for a status line that `heard` accepts.
  std::optional<StatusLine> meterDuringTone(const char* sink, double frequency,
                                            const std::function<bool(const StatusLine&)>& heard) {
    const auto tone = Clock::now();
    const pid_t player = server.playTone(sink, frequency, 0.5, 2.0);
    std::optional<StatusLine> seen;
    waitForPane(
        [&](const std::string& shown) {
          const auto line = statusLineIn(shown);
          if (line && heard(*line)) seen = line;
          return seen.has_value();
        },
        5s);
    std::this_thread::sleep_until(tone + 2500ms);
    server.stopPlayer(player);
    return seen;
  }

  PrivatePulseServer server{GetParam()};
  const std::string folder = server.directory();
};

TEST_P(RecordCommandInATerminal, MetersBothSidesLiveThenSummarisesTheWavFileItWrote) {
  start("visit.wav");
  // The first start of a checkout may build the Node.js client.
  ASSERT_TRUE(
      waitForPane([](const std::string& shown) { return statusLineIn(shown).has_value(); }, 180s))
      << pane();
  const auto started = Clock::now();
  const std::string opening = pane();
  EXPECT_TRUE(hasLine(opening,
                      "Recording to visit.wav; the tool's messages go to visit.log. "
                      "Ctrl-C stops."))
      << opening;
  for (const char* control : {"READY", "BACKEND core-audio-tap", "OK started stream-only"}) {
    EXPECT_TRUE(hasLine(opening, control)) << opening;
  }

  const auto speaker = meterDuringTone(kSpeakerSink, 440.0, [](const StatusLine& line) {
    return line.system > -20.0 && line.microphone < -50.0 && line.gate == "closed";
  });
  EXPECT_TRUE(speaker) << "the system meter never rose with the gate closed:\n" << pane();
  // The gate's holdover passes before the microphone is played into.
  std::this_thread::sleep_for(1s);
  const auto microphone = meterDuringTone(kMicrophoneFeedSink, 1000.0, [](const StatusLine& line) {
    return line.microphone > -20.0 && line.gate == "open";
  });
  EXPECT_TRUE(microphone) << "the microphone meter never rose:\n" << pane();

  const auto secondsSince = [](Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
  };
  const double untilStop = secondsSince(started);
  ASSERT_EQ(std::system((tmux() + "send-keys C-c").c_str()), 0);
  ASSERT_TRUE(waitForPane(
      [](const std::string& shown) { return shown.find("exit status") != std::string::npos; }, 30s))
      << pane();
  const double untilExit = secondsSince(started);
  const std::string ending = pane();
  EXPECT_TRUE(hasLine(ending, "OK stopped")) << ending;
  EXPECT_TRUE(hasLine(ending, "exit status 0")) << ending;
  EXPECT_EQ(ending.find("DEBUG:"), std::string::npos)
      << "the tool's log lines reached the terminal";

  // "Recorded 00:09.2 to visit.wav (591.4 kB)"
  const auto recorded = wordsOfLineWith(ending, "Recorded ");
  // "Levels (dBFS): system peak -12.0, mean -21.7; microphone peak -6.0, mean -15.7"
  const auto levels = wordsOfLineWith(ending, "Levels (dBFS): ");
  // "Gate closed 2 s; warnings: 0 (tool log: visit.log)"
  const auto gate = wordsOfLineWith(ending, "Gate closed ");
  ASSERT_TRUE(recorded.size() == 6 && levels.size() == 12 && gate.size() == 9) << ending;
  EXPECT_EQ(recorded[3], "visit.wav");
  EXPECT_EQ(gate[8], "visit.log)");

  const std::string wav = folder + "/visit.wav";
  EXPECT_EQ(soxInfo("-t", wav), "wav");
  EXPECT_EQ(soxInfo("-r", wav), "16000");
  EXPECT_EQ(soxInfo("-c", wav), "2");
  EXPECT_EQ(soxInfo("-b", wav), "16");
  EXPECT_EQ(soxInfo("-e", wav), "Signed Integer PCM");
  struct stat file {};
  ASSERT_EQ(stat(wav.c_str(), &file), 0);
  const auto fileBytes = static_cast<std::size_t>(file.st_size);
  const auto frames = std::stoul(soxInfo("-s", wav));
  // The header's sizes hold what the file holds.
  EXPECT_EQ(frames, (fileBytes - kWavHeaderBytes) / kBytesPerFrame);
  const double seconds = double(frames) / kOutputRate;
  EXPECT_NEAR(std::stod(recorded[1].substr(0, 2)) * 60 + std::stod(recorded[1].substr(3)), seconds,
              0.1);
  // All of the recording's audio, from before the first status line until the stop.
  EXPECT_GT(seconds, untilStop - 0.5);
  EXPECT_LT(seconds, untilExit + 1.0);
  EXPECT_NEAR(std::stod(recorded[4].substr(1)), double(fileBytes) / 1000.0, 0.051);

  // The summary's levels are the file's.
  const SoxLevels system = soxLevels(wav, 1);
  const SoxLevels mic = soxLevels(wav, 2);
  EXPECT_GT(system.peak, -20.0);
  EXPECT_GT(mic.peak, -20.0);
  EXPECT_NEAR(decibelsIn(levels[4]), system.peak, 0.06);
  EXPECT_NEAR(decibelsIn(levels[6]), system.rms, 0.06);
  EXPECT_NEAR(decibelsIn(levels[9]), mic.peak, 0.06);
  EXPECT_NEAR(decibelsIn(levels[11]), mic.rms, 0.06);

  // The gate was closed for the 2 s tone and its 0.5 s holdover, counted in whole reported seconds.
  EXPECT_GE(std::stoi(gate[2]), 1);
  EXPECT_LE(std::stoi(gate[2]), 4);
  // The log holds the tool's whole standard error; the counter its warnings.
  const std::string log = fileText(folder + "/visit.log");
  EXPECT_TRUE(hasLine(log, "OK stopped")) << log;
  EXPECT_NE(log.find("DEBUG: "), std::string::npos);
  int warnings = 0;
  for (const auto& line : linesOf(log)) {
    warnings += line.starts_with("WARNING: ") || line.starts_with("ERROR: ");
  }
  EXPECT_EQ(std::stoi(gate[5]), warnings) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordCommandInATerminal, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor
