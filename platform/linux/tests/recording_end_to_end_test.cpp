/*
 * Runs the recording tool as a child process against a private audio server and checks what a host
 * would see: the interleaved samples on standard output, the lines on standard error and the exit
 * status. Tones are played into a sink, and the tool's output is polled until the system (left) or
 * microphone (right) channel carries them. RecordingTest cases take a running server and tool from
 * their fixture, while the other suites build both themselves to vary the error pipe, the devices
 * or the flags. The server has to be up before the tool starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/linux/tests/recording_fixture.h"

namespace vellumor {
namespace {

using namespace test;

// Frames past the end of `samples` count as silence, since the sum is still divided by the full
// `count`. A steady sine of amplitude 0.3 gives 0.3 / sqrt(2), about 0.21, well above the
// thresholds of 0.05 and 0.1 used below.
double rms(const std::vector<float>& samples, std::size_t begin, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = begin; i < begin + count && i < samples.size(); ++i) {
    sum += double{samples[i]} * samples[i];
  }
  return std::sqrt(sum / static_cast<double>(count));
}

TEST_P(RecordingTest, SpeakerToneArrivesOnTheLeftAndMicrophoneToneOnTheRight) {
  // The microphone is tried while the speaker is still silent, because sound on the speaker mutes
  // it.
  const auto player = server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.5, 10.0);
  EXPECT_TRUE(toneArrives(kMicrophone, 1000.0));
  const auto recentLeft = test::tail(channelOf(tool->samples(), kSystem), 8000);
  // Half a second holds 500 whole cycles of 1000 Hz and 220 of 440 Hz, so a steady tone at one
  // frequency hardly shows in the measure of the other. What is found here has leaked across from
  // the right channel.
  EXPECT_LT(test::toneAmplitude(recentLeft, 1000.0, kOutputRate), 0.01);
  server.stopPlayer(player);

  server.playTone(test::kSpeakerSink, 440.0, 0.5, 10.0);
  EXPECT_TRUE(toneArrives(kSystem, 440.0));
  const auto recentRight = test::tail(channelOf(tool->samples(), kMicrophone), 8000);
  EXPECT_LT(test::toneAmplitude(recentRight, 440.0, kOutputRate), 0.01);
}

// The first and last chunk of `channel` louder than `threshold`; none while no chunk is.
std::optional<std::pair<std::size_t, std::size_t>> loudSpan(const std::vector<float>& channel,
                                                            double threshold) {
  std::optional<std::pair<std::size_t, std::size_t>> span;
  // A chunk that is still incomplete at the end is left out: 700 frames are judged as chunks 0 and
  // 1.
  for (std::size_t chunk = 0; (chunk + 1) * kChunkFrames <= channel.size(); ++chunk) {
    if (rms(channel, chunk * kChunkFrames, kChunkFrames) <= threshold) continue;
    if (!span) span.emplace(chunk, chunk);
    // Quiet chunks inside the span don't end it: loud chunks 3, 4 and 9 give {3, 9}.
    span->second = chunk;
  }
  return span;
}

TEST_P(RecordingTest, SpeechOnTheSpeakerMutesTheMicrophoneUntilAbout500msAfterIt) {
  // The feed goes on long after the one second of speech, so silence on the right means muting and
  // not the end of this tone.
  server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.3, 20.0);
  ASSERT_TRUE(toneArrives(kMicrophone, 1000.0));
  server.playTone(test::kSpeakerSink, 440.0, 0.3, 1.0);
  // Waits until the speech has come and gone on the left and 40 quiet chunks (800 ms) follow it,
  // enough for the microphone to open again.
  std::vector<float> left, right;
  std::optional<std::pair<std::size_t, std::size_t>> speech;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Both channels are cut from one snapshot, so a chunk number means the same moment on the left
    // and on the right.
    const auto samples = tool->samples();
    left = channelOf(samples, kSystem);
    right = channelOf(samples, kMicrophone);
    speech = loudSpan(left, 0.05);
    // Another loud chunk moves `speech->second` on and starts the quiet count afresh, so a pause
    // within the speech is not taken for its end.
    if (speech && left.size() / kChunkFrames >= speech->second + 40) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(speech.has_value()) << "the speaker's tone never reached the output";
  const auto [firstLoud, lastLoud] = *speech;
  ASSERT_GE(left.size() / kChunkFrames, lastLoud + 40) << "the speech never ended";
  // One second is 50 chunks, so more than 25 rules out a mere click at the start of the tone.
  ASSERT_GT(lastLoud, firstLoud + 25) << "the speaker played about a second";
  // Muted from the speech on (a chunk of leeway for where the speech starts within a chunk)...
  for (std::size_t chunk = firstLoud + 1; chunk <= lastLoud + 20; ++chunk) {
    EXPECT_LT(rms(right, chunk * kChunkFrames, kChunkFrames), 0.01) << "chunk " << chunk;
  }
  // ...and open again about 25 chunks after it, allowing for the filters' delays.
  std::size_t reopened = 0;
  // If the microphone never opens again, `reopened` stays 0 and the lower bound below fails.
  for (std::size_t chunk = lastLoud; chunk * kChunkFrames < right.size(); ++chunk) {
    if (rms(right, chunk * kChunkFrames, kChunkFrames) > 0.1) {
      reopened = chunk;
      break;
    }
  }
  // At 20 ms a chunk, 22 to 30 chunks allow 440 to 600 ms.
  EXPECT_GE(reopened, lastLoud + 22);
  EXPECT_LE(reopened, lastLoud + 30);
}

TEST_P(RecordingTest, InterruptStopsWithOkStoppedAndStatus0) {
  tool->interrupt();
  EXPECT_EQ(tool->waitForExit(), 0);
  const std::string error = tool->stderrText();
  EXPECT_NE(error.find("\nOK stopped\n"), std::string::npos) << error;
  // The first and the last match are the same one, so the line was written once.
  EXPECT_EQ(error.find("OK stopped"), error.rfind("OK stopped"));
}

TEST_P(RecordingTest, ClosingTheReadEndOfTheOutputEndsTheTool) {
  tool->closeOutput();
  // Just the end within 5 s is required; the exit status is left open.
  EXPECT_TRUE(tool->waitForExit(5s).has_value());
}

TEST_P(RecordingTest, SwitchingTheDefaultSourceRebuildsTheMicrophoneSide) {
  // The feed sink has to exist first, as the new source takes its monitor as master. Whatever is
  // played into headset_feed is then what the headset hears.
  ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=headset_feed channels=1"));
  ASSERT_TRUE(server.pactl(
      "load-module module-remap-source source_name=headset master=headset_feed.monitor"));
  ASSERT_TRUE(server.pactl("set-default-source headset"));
  EXPECT_TRUE(tool->waitForStderr("AUDIO ROUTE CHANGED - Recreating audio engine...\n"));
  EXPECT_TRUE(tool->waitForStderr("INFO: Audio engine recreated successfully\n"));

  server.playTone("headset_feed", 1000.0, 0.5, 10.0);
  EXPECT_TRUE(toneArrives(kMicrophone, 1000.0)) << tool->stderrText();
}

TEST_P(RecordingTest, SwitchingTheDefaultSinkMovesTheSystemCapture) {
  // The new sink differs from the 48000 Hz stereo speaker in rate and channel count, so the switch
  // changes the format along with the device.
  ASSERT_TRUE(
      server.pactl("load-module module-null-sink sink_name=headphones rate=44100 channels=1"));
  ASSERT_TRUE(server.pactl("set-default-sink headphones"));
  awaitTheCaptureOnTheNewSink();

  server.playTone("headphones", 440.0, 0.5, 10.0);
  EXPECT_TRUE(toneArrives(kSystem, 440.0));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST_P(RecordingTest, LosingTheServerNeitherStopsTheToolNorItsOutputAndAudioReturnsWithIt) {
  server.kill();
  const std::size_t bytesWhenLost = tool->outputBytes();
  // This is one second of output, 64000 bytes, with 3 s allowed for it.
  EXPECT_TRUE(tool->waitForOutput(bytesWhenLost + 16000 * kBytesPerFrame, 3s))
      << "the output keeps its cadence while the server is away";
  EXPECT_FALSE(tool->waitForExit(0ms).has_value());
  // Each side says once that it is lost, however often it is tried meanwhile.
  EXPECT_TRUE(tool->waitForStderr("WARNING: System audio capture lost ("));
  EXPECT_TRUE(tool->waitForStderr("WARNING: Microphone capture lost ("));
  // Leaves time for more attempts to fail, so that a warning repeated on each of them would show
  // in the counts below.
  std::this_thread::sleep_for(1500ms);

  ASSERT_TRUE(server.start());
  EXPECT_TRUE(tool->waitForStderr("INFO: Audio engine recreated successfully\n"));
  EXPECT_TRUE(tool->waitForStderr("INFO: System audio capture is back\n"));
  EXPECT_TRUE(tool->waitForStderr("INFO: Microphone capture is back\n"));
  for (const char* line : {"capture lost (", "INFO: System audio capture is back\n",
                           "INFO: Microphone capture is back\n"}) {
    // "capture lost (" is common to both sides' warnings and so is expected twice, while each line
    // of return names its side and is expected once.
    EXPECT_EQ(occurrences(tool->stderrText(), line), std::string(line) == "capture lost (" ? 2 : 1)
        << line << tool->stderrText();
  }
  // The microphone is again checked before anything plays on the speaker, which would mute it.
  const auto player = server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.5, 10.0);
  EXPECT_TRUE(toneArrives(kMicrophone, 1000.0)) << tool->stderrText();
  server.stopPlayer(player);
  server.playTone(test::kSpeakerSink, 440.0, 0.5, 10.0);
  EXPECT_TRUE(toneArrives(kSystem, 440.0)) << tool->stderrText();

  tool->interrupt();
  EXPECT_EQ(tool->waitForExit(), 0) << tool->stderrText();
}

// A 5.1 output: the system side is what plays mixed down to stereo, so dialogue in the centre
// channel reaches the recording.
TEST_P(RecordingTest, TheCentreChannelOfASurroundOutputReachesTheSystemSide) {
  ASSERT_TRUE(
      server.pactl("load-module module-null-sink sink_name=surround channels=6 "
                   "channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe"));
  ASSERT_TRUE(server.pactl("set-default-sink surround"));
  awaitTheCaptureOnTheNewSink();
  // Loud: PulseAudio spreads the centre over the front channels at a third, PipeWire at -3 dB.
  server.playTone("surround", 440.0, 0.9, 10.0, "front-center");
  // A third of 0.9 is 0.3, above the 0.2 that toneArrives asks for; a tone of 0.5 would arrive at
  // about 0.17 and be missed.
  EXPECT_TRUE(toneArrives(kSystem, 440.0)) << tool->stderrText();
}

// A host that stops reading standard error until its pipe is full, and 30 s beyond: the audio
// goes on, log lines are dropped and counted, control lines are not, and SIGINT still stops.
class UnreadStandardErrorTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(UnreadStandardErrorTest, AudioFlowsAndControlLinesSurviveWhileNobodyReadsStandardError) {
  PrivatePulseServer server(GetParam());
  ASSERT_TRUE(server.start());
  // The small error pipe fills after a few kilobytes of log.
  ToolProcess tool({VELLUMOR_TOOL}, {.errorPipeBytes = 4096});
  ASSERT_TRUE(tool.waitForStderr("OK started stream-only\n")) << tool.stderrText();
  server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.5, 40.0);

  tool.stopReadingErrorUntilFull();
  const std::size_t before = tool.outputBytes();
  std::this_thread::sleep_for(30s);
  const std::size_t flowed = tool.outputBytes() - before;
  // Asks for 28 of the 30 seconds, which leaves 2 s for buffering and scheduling.
  EXPECT_GE(flowed, 28 * 16000 * kBytesPerFrame) << "the audio waited for standard error";

  tool.resumeErrorReading();
  // The count of dropped lines has to arrive before the interrupt, so it is reported while the
  // tool still runs.
  EXPECT_TRUE(tool.waitForStderr(" log lines were dropped while standard error was not read\n"));
  tool.interrupt();
  EXPECT_EQ(tool.waitForExit(), 0) << tool.stderrText();
  const std::string error = tool.stderrText();
  std::size_t previous = 0;
  for (const char* line :
       {"READY\n", "\nBACKEND core-audio-tap\n", "\nOK started stream-only\n", "\nOK stopped\n"}) {
    EXPECT_EQ(occurrences(error, line), 1u) << line;
    const auto at = error.find(line);
    // With each line present once, its position can be compared with the one before, which proves
    // the order too. "READY" has no leading newline because it may open the text.
    EXPECT_GE(at, previous) << line;
    previous = at;
  }
  EXPECT_EQ(occurrences(error, "log lines were dropped"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, UnreadStandardErrorTest, everyServer(), serverTestName);

// A machine with no microphone, only outputs: the recording goes on with the system audio and
// says that the microphone side stays silent.
class RecordingWithoutMicrophoneTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(RecordingWithoutMicrophoneTest, RecordsTheSystemAudioAndWarnsOfTheMissingMicrophone) {
  PrivatePulseServer server({.withMicrophone = false, .kind = GetParam()});
  ASSERT_TRUE(server.start());
  ToolProcess tool({VELLUMOR_TOOL});
  ASSERT_TRUE(tool.waitForStderr("OK started stream-only\n")) << tool.stderrText();
  EXPECT_TRUE(tool.waitForStderr("WARNING: No microphone: ")) << tool.stderrText();
  EXPECT_EQ(tool.stderrText().find("INFO: Installing Tap"), std::string::npos);

  server.playTone(test::kSpeakerSink, 440.0, 0.5, 10.0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool heard = false;
  // The same test as the fixture's toneArrives, which this suite doesn't inherit: half a second of
  // output with an amplitude above 0.2.
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    heard = toneAmplitude(tail(channelOf(tool.samples(), kSystem), 8000), 440.0, kOutputRate) > 0.2;
  }
  EXPECT_TRUE(heard);
  EXPECT_LT(toneAmplitude(tail(channelOf(tool.samples(), kMicrophone), 8000), 440.0, kOutputRate),
            0.01);
  tool.interrupt();
  EXPECT_EQ(tool.waitForExit(), 0) << tool.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordingWithoutMicrophoneTest, everyServer(), serverTestName);

// The one-shot modes against a private server.
struct OneShotCase {
  const char* name;
  const char* flag;
  bool playTone;
  const char* resultLine;  // the start of the last line
  int status;
  // GoogleTest finds this by its name and prints the case's name instead of the struct's raw
  // bytes.
  friend void PrintTo(const OneShotCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class OneShotModeTest : public ::testing::TestWithParam<std::tuple<ServerKind, OneShotCase>> {};

TEST_P(OneShotModeTest, ReportsWhatTheServerOffers) {
  const auto& [kind, expected] = GetParam();
  PrivatePulseServer server(kind);
  ASSERT_TRUE(server.start());
  // The tone starts before the tool, so that the diagnosis has something to hear.
  if (expected.playTone) server.playTone(test::kSpeakerSink, 440.0, 0.5, 10.0);
  ToolProcess tool({VELLUMOR_TOOL, expected.flag});
  EXPECT_EQ(tool.waitForExit(15s), expected.status) << tool.stderrText();
  // The newline in front ties the match to the start of a line. The diagnostic cases give just a
  // prefix, as the figures after it vary.
  EXPECT_NE(tool.stderrText().find(std::string("\n") + expected.resultLine), std::string::npos)
      << tool.stderrText();
  EXPECT_EQ(tool.outputBytes(), 0u);
}

// The shared header declares the fixture without instantiating it, so its servers are chosen here.
INSTANTIATE_TEST_SUITE_P(RecordingTests, RecordingTest, everyServer(), serverTestName);

// Two servers times four cases make eight tests. The diagnostic flag appears twice, with status 0
// when a tone plays and 2 in silence.
INSTANTIATE_TEST_SUITE_P(
    Modes, OneShotModeTest,
    ::testing::Combine(
        everyServer(),
        ::testing::Values(OneShotCase{"MicrophoneProbe", "--probe-microphone", false,
                                      "PERMISSION_RESULT granted microphone\n", 0},
                          OneShotCase{"SystemAudioProbe", "--probe-system-audio", false,
                                      "PERMISSION_RESULT granted core-audio-tap\n", 0},
                          OneShotCase{"DiagnosticHearingATone", "--diagnose-system-audio", true,
                                      "SYSTEM_AUDIO_DIAGNOSTIC callbacks=", 0},
                          OneShotCase{"DiagnosticHearingSilence", "--diagnose-system-audio", false,
                                      "SYSTEM_AUDIO_DIAGNOSTIC callbacks=", 2})),
    [](const auto& testCase) {
      // Test names must be unique within the suite, and the server's name keeps the same case
      // apart on the two servers.
      return std::string(serverName(std::get<0>(testCase.param))) +
             std::get<1>(testCase.param).name;
    });

}  // namespace
}  // namespace vellumor
