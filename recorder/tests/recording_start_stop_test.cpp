/*
 * Drives the recorder on a simulated platform and checks how a recording starts, stops and fails
 * to start. Each test describes its conditions in a scenario, builds a world from it and runs
 * either the whole tool through runToolOn or a Recorder directly. Tool runs are judged by exit
 * status, log text and PCM output, direct runs by their callbacks and the recorder's fields. The
 * world also keeps records of engines, streams and Core Audio objects, which are read after the
 * run to see what was used and what was released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "capture/tests/tone_continuity.h"
#include "platform/audio/audio_format.h"
#include "recorder/recorder.h"
#include "recorder/tests/recording_test_support.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;
using test::linesOf;
using test::runToolOn;

// The text ends in the middle of a line, so that startLog can add the microphone's description
// straight after it.
constexpr const char* kStartLines =
    "INFO: Voice Processing DISABLED (system audio captured digitally via SCK)\n"
    "INFO: Mic Input Format: ";

// tapLine must bring its own newline, or be empty when no tap is expected, which then leaves no
// blank line in the text. The other two arguments come without a newline.
std::string startLog(const std::string& micDescription, const std::string& tapLine,
                     const std::string& backend) {
  return std::string(kStartLines) + micDescription + "\n" + tapLine +
         "INFO: System audio capture only (not routed to speakers)\n" + "BACKEND " + backend + "\n";
}

// The mixer's once-a-second report lines are not this sequence's concern.
std::string withoutDebugLines(const std::string& log) {
  std::string kept;
  for (const auto& line : test::linesWithout(log, "DEBUG: ")) kept += line + "\n";
  return kept;
}

// The five seconds after the interrupt leave the stop time to finish inside the run: an interrupt
// at 1 s gives a run length of 6 s.
sim::Scenario interruptedAt(platform::Duration at) {
  sim::Scenario scenario;
  scenario.interruptTimes = {at};
  scenario.runLength = at + 5s;
  return scenario;
}

struct BackendCase {
  platform::OperatingSystemVersion version;
  std::string backend;
};

TEST(RecordingStartStopTest, TheSystemVersionChoosesTheBackendAndStopReleasesIt) {
  // The cases lie on both sides of the boundary at 14.2: 14.2.0 already gets the process tap,
  // while 14.1.9 still gets screen capture, so a high patch number does not count as the next
  // minor version.
  const BackendCase cases[] = {{{14, 2, 0}, "core-audio-tap"},
                               {{15, 1, 0}, "core-audio-tap"},
                               {{14, 1, 9}, "screen-capture-kit"},
                               {{13, 0, 0}, "screen-capture-kit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    auto scenario = interruptedAt(1s);
    scenario.osVersion = c.version;
    sim::SimWorld world(scenario);
    const auto result = runToolOn(world);
    EXPECT_EQ(result.exitStatus, 0);
    // The scenario leaves the microphone's format alone, so this is the simulator's default, and
    // it has to agree with the 48000.0Hz and one channel in the tap line below.
    const std::string micFormat = platform::AudioFormat::standard(48000.0, 1).description();
    EXPECT_EQ(
        withoutDebugLines(result.standardError),
        "READY\n" +
            startLog(micFormat, "INFO: Installing Tap using HW format: 48000.0Hz, Channels: 1\n",
                     c.backend) +
            "OK started stream-only\nOK stopped\n");
    EXPECT_FALSE(result.standardOutput.empty());

    const bool tap = c.backend == "core-audio-tap";
    // The list of calls outlasts the teardown and so tells which backend ran, whereas taps and
    // devices hold what still exists and must be empty for both backends.
    EXPECT_EQ(world.coreAudio().calls.empty(), !tap);
    EXPECT_TRUE(world.coreAudio().taps.empty() && world.coreAudio().devices.empty());
    EXPECT_EQ(world.streams().size(), tap ? 0u : 1u);
    if (!tap) {
      EXPECT_FALSE(world.streams()[0].capturing);
    }
    ASSERT_EQ(world.engines().size(), 1u);
    EXPECT_FALSE(world.engines()[0].running);
    EXPECT_FALSE(world.engines()[0].tapInstalled);
    // The record keeps the requested size after the tap is removed, which is why it can be 4096
    // while tapInstalled is false.
    EXPECT_EQ(world.engines()[0].tapBufferSize, 4096u);
  }
}

// READY is printed before the permission is settled, and an engine object already exists by then.
// The refusal must come before that engine is started and before the first Core Audio call.
TEST(RecordingStartStopTest, DeniedMicrophoneAccessEndsTheRunBeforeAnythingStarts) {
  auto scenario = interruptedAt(3s);
  scenario.microphone.permissionGranted = false;
  sim::SimWorld world(scenario);
  const auto result = runToolOn(world);
  EXPECT_EQ(result.standardError, "READY\nERR Mic Access Denied\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(world.engines().at(0).startCalls, 0);
  EXPECT_TRUE(world.coreAudio().calls.empty());

  // The error value itself.
  sim::SimWorld direct(scenario);
  auto recorder = Recorder::make(direct.platform());
  // A callback that reports success and a callback that never runs both leave this empty, so the
  // has_value check below rules out both.
  std::optional<platform::Error> error;
  recorder->start([&](std::optional<platform::Error> outcome) { error = outcome; });
  direct.runFor(100ms);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, "CaptureSCK");
  EXPECT_EQ(error->code, 403);
  EXPECT_FALSE(recorder->configChangeObserver.has_value());
}

// With zero channels the expected log has no line about installing a tap. One start call together
// with a tap buffer size of 0 shows that the engine was started without one.
TEST(RecordingStartStopTest, AMicrophoneWithoutChannelsGetsNoTapAndRecordingGoesOn) {
  auto scenario = interruptedAt(1s);
  scenario.microphone.format = {48000.0, 0};
  sim::SimWorld world(scenario);
  const auto result = runToolOn(world);
  const std::string micFormat = platform::AudioFormat::standard(48000.0, 0).description();
  EXPECT_EQ(withoutDebugLines(result.standardError), "READY\n" +
                                                         startLog(micFormat, "", "core-audio-tap") +
                                                         "OK started stream-only\nOK stopped\n");
  EXPECT_EQ(world.engines().at(0).startCalls, 1);
  EXPECT_EQ(world.engines().at(0).tapBufferSize, 0u);
}

struct StartFailureCase {
  std::string name;
  sim::Scenario scenario;
  std::string errLine;
};

// Each failing step reports its own description; nothing of the process tap is left behind.
TEST(RecordingStartStopTest, EachFailingStepEndsTheRunWithItsDescription) {
  std::vector<StartFailureCase> cases;
  // Each pair holds the name under which the simulator injects the failure and the words the tool
  // reports for it. For example, createProcessTap must end the run with "ERR Could not create Core
  // Audio process tap (OSStatus -10851)".
  const std::pair<const char*, const char*> halSteps[] = {
      {"createProcessTap", "create Core Audio process tap"},
      {"createAggregateDevice", "create private aggregate audio device"},
      {"getPropertyData", "read Core Audio tap format"},
      {"createIOProcIDWithBlock", "create aggregate-device input callback"},
      {"deviceStart", "start Core Audio system capture"},
  };
  for (const auto& [call, phrase] : halSteps) {
    StartFailureCase c{call, interruptedAt(3s),
                       std::string("ERR Could not ") + phrase + " (OSStatus -10851)"};
    c.scenario.coreAudio.injectedStatuses.push_back({call, -10851, 1});
    cases.push_back(c);
  }
  StartFailureCase zeroRate{"zero tap rate", interruptedAt(3s),
                            "ERR Core Audio tap returned an unsupported audio format"};
  // Here every Core Audio call succeeds and it is the format's rate of 0 that is refused, so the
  // message carries no OSStatus.
  zeroRate.scenario.coreAudio.tapFormat = sim::floatInterleavedDescription(0.0, 2);
  cases.push_back(zeroRate);
  StartFailureCase engine{"engine start", interruptedAt(3s), "ERR The engine could not start"};
  // The leading 0 is the index of the engine that fails, here the first one created.
  engine.scenario.microphone.startFailures.push_back(
      {0, {"com.apple.coreaudio.avfaudio", -10875, "The engine could not start"}});
  cases.push_back(engine);
  StartFailureCase noDisplay{"no display", interruptedAt(3s),
                             "ERR The operation couldn\u2019t be completed. (CaptureSCK error 1.)"};
  // The display only matters to the screen capture backend, so the version has to be below 14.2
  // for this case to reach it.
  noDisplay.scenario.osVersion = {14, 1, 0};
  noDisplay.scenario.screenCapture.displayCount = 0;
  cases.push_back(noDisplay);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimWorld world(c.scenario);
    const auto result = runToolOn(world);
    EXPECT_EQ(result.exitStatus, 1);
    const auto lines = linesOf(result.standardError);
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because the lines before it depend on how far the start got.
    EXPECT_EQ(lines.back(), c.errLine);
    const bool backendLine = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("BACKEND ");
    });
    // The engine is started before the backend is announced, and the backend is announced before
    // its own steps run. A failing engine therefore leaves no BACKEND line, while each of the
    // other failures comes after it.
    EXPECT_EQ(backendLine, c.name != "engine start");
    EXPECT_TRUE(world.coreAudio().taps.empty() && world.coreAudio().devices.empty() &&
                world.coreAudio().ioProcs.empty());
  }
}

// A stop that runs while the start waits tears down what exists; the start never resumes.
TEST(RecordingStartStopTest, AStopDuringEitherWaitKeepsTheStartFromResuming) {
  // The two scenarios hold the start at different points: the first while the permission is
  // awaited, the second while the screen capture stream starts, which needs a version below 14.2.
  sim::Scenario permissionWait;
  permissionWait.microphone.permissionDelay = 2s;
  sim::Scenario screenCaptureWait;
  screenCaptureWait.osVersion = {14, 1, 0};
  screenCaptureWait.screenCapture.startDelay = 2s;

  for (const auto& scenario : {permissionWait, screenCaptureWait}) {
    sim::SimWorld world(scenario);
    auto recorder = Recorder::make(world.platform());
    int starts = 0;
    int stops = 0;
    recorder->start([&](std::optional<platform::Error>) { ++starts; });
    // One second falls inside the 2 s delay, so the stop meets a start that is still waiting. The
    // 3 s that follow carry the world to 4 s, past the moment the delayed answer arrives, so a
    // start that resumed would show up in the checks.
    world.runFor(1s);
    recorder->stop([&] { ++stops; });
    world.runFor(3s);
    EXPECT_EQ(stops, 1);
    // The start's callback is dropped altogether: an abandoned start reports neither success nor
    // an error.
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(recorder->isRecording);
    EXPECT_EQ(recorder->processingTimer, nullptr);
    EXPECT_TRUE(world.standardOutput().empty());
    EXPECT_FALSE(world.engines().at(0).running);
  }

  // End to end: the interrupt during the permission wait gives "OK stopped" alone.
  auto scenario = interruptedAt(1s);
  scenario.microphone.permissionDelay = 2s;
  sim::SimWorld world(scenario);
  const auto result = runToolOn(world);
  EXPECT_EQ(result.standardError, "READY\nOK stopped\n");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(RecordingStartStopTest, AStreamThatFailsToStopStillCompletesTheStopAfterTheEngine) {
  sim::Scenario scenario;
  scenario.osVersion = {14, 1, 0};
  scenario.screenCapture.stopError = platform::Error{"SCStreamErrorDomain", -3808, "Stop failed"};
  scenario.screenCapture.stopDelay = 100ms;
  sim::SimWorld world(scenario);
  auto recorder = Recorder::make(world.platform());
  // It begins with an error in it, so that only a callback reporting success can empty it.
  // Starting from nullopt, the check below would also pass if the callback never ran.
  std::optional<platform::Error> startError{platform::Error{}};
  recorder->start([&](std::optional<platform::Error> error) { startError = error; });
  world.runFor(500ms);
  ASSERT_EQ(startError, std::nullopt);

  int stops = 0;
  bool engineDownAtCompletion = false;
  // The engine is examined inside the callback because the order is what counts: a look after
  // runFor could not tell whether the engine went down before or after the completion.
  recorder->stop([&] {
    ++stops;
    const auto engine = world.engines().at(0);
    engineDownAtCompletion = !engine.running && !engine.tapInstalled;
  });
  world.runFor(1s);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(engineDownAtCompletion);
  EXPECT_EQ(world.streams().at(0).stopCalls, 1);
  // The recorder's stream is guarded by streamLock, so the lock is taken before the pointer is
  // read. The pointer must be cleared even though the stream reported an error when stopping.
  std::lock_guard lock(recorder->streamLock);
  EXPECT_EQ(recorder->stream, nullptr);
}

struct ChannelCase {
  std::string name;
  platform::OperatingSystemVersion version;
  bool systemTone;  // else the microphone's
};

// A tone on one side comes out of its own channel, whole; the other channel stays silent.
TEST(RecordingStartStopTest, EachSideReachesItsOwnChannel) {
  // The version selects the system backend, so the first two rows send the same tone through the
  // process tap and through screen capture.
  const ChannelCase cases[] = {{"process tap", {14, 2, 0}, true},
                               {"screen capture", {14, 1, 0}, true},
                               {"microphone", {15, 0, 0}, false}};
  constexpr double kToneHz = 1000.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scenario = interruptedAt(2s);
    scenario.osVersion = c.version;
    const auto tone = sim::Signal::tone(kToneHz, 0.5f);
    if (c.systemTone) {
      // Both system sources get the tone, and the version decides which of them is opened.
      scenario.coreAudio.signal = tone;
      scenario.screenCapture.signal = tone;
    } else {
      scenario.microphone.signal = tone;
    }
    sim::SimWorld world(scenario);
    const auto result = runToolOn(world);
    ASSERT_EQ(result.exitStatus, 0);
    const auto sounding = test::channelOf(result.standardOutput, c.systemTone ? 0 : 1);
    const auto silent = test::channelOf(result.standardOutput, c.systemTone ? 1 : 0);
    // 16000 samples are one second of output. The check also keeps the iterator sounding.begin() +
    // settled below within the vector.
    ASSERT_GT(sounding.size(), 16000u);
    // Until the microphone's 4096-frame blocks have built a cushion in its ring, some chunks
    // find it short and are padded with silence.
    const std::size_t settled = 8000;
    EXPECT_EQ(test::firstToneBreak(sounding, kToneHz, 16000.0, settled, 0.01), std::nullopt);
    // The comparison is by magnitude, so the element found may be a negative one such as -0.5, and
    // the outer fabs turns it into the peak.
    const float peak =
        std::fabs(*std::max_element(sounding.begin() + settled, sounding.end(),
                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
    EXPECT_NEAR(peak, 0.5f, 0.02f);
    // The silent side must be exactly zero from its first sample, with no settling time allowed.
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float s) { return s == 0.0f; }));
  }
}

}  // namespace
}  // namespace vellumor
