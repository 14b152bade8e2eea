/*
 * Feeds argument lists to parseRunnerCommandLine and checks the Scenario, the tool arguments or
 * the error text that comes back. Two tables carry most of the work: one pairs valid arguments
 * with a predicate on the parsed scenario, the other pairs faulty arguments with the exact message
 * expected. The remaining tests cover the separator before tool arguments, a signal file read from
 * disk, and the help text. Mistakes come back in the result's error string, which is empty on
 * success, so the tests that inspect a scenario check that string too.
 */
#include "platform/sim/runner/scenario_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vellumor::sim {
namespace {

using platform::Duration;

// Holds a predicate instead of a complete expected Scenario, so that a row looks only at the
// fields its own options touch and does not depend on the other defaults.
struct OptionCase {
  std::vector<std::string> arguments;
  std::function<bool(const Scenario&)> holds;
};

TEST(ScenarioOptionsTest, EachOptionSetsItsKnob) {
  const std::vector<OptionCase> cases = {
      {{"--run-length", "3600.5"}, [](const Scenario& s) { return s.runLength == 3600500ms; }},
      {{"--seed", "42"}, [](const Scenario& s) { return s.seed == 42; }},
      {{"--os-version", "14.2"},
       [](const Scenario& s) {
         // The patch number was left out and must be read as 0.
         return s.osVersion == platform::OperatingSystemVersion{14, 2, 0};
       }},
      {{"--os-version", "13.6.1"},
       [](const Scenario& s) {
         return s.osVersion == platform::OperatingSystemVersion{13, 6, 1};
       }},
      {{"--sigint-at", "1", "--sigint-at", "0.02"},
       [](const Scenario& s) {
         // A repeated option appends, and command-line order is kept: 20 ms stays behind 1 s
         // although it is the earlier time.
         return s.interruptTimes == std::vector<Duration>{1s, 20ms};
       }},
      {{"--stdout-closed-at", "2", "--ignore-sigpipe", "--stdout-max-write", "100"},
       [](const Scenario& s) {
         // The middle option takes no value, so the argument after it must be parsed as the next
         // option.
         return s.stdoutClosedAt == Duration(2s) && s.sigpipeIgnored &&
                s.stdoutMaxBytesPerWrite == 100;
       }},
      {{"--mic-permission", "denied", "--mic-permission-delay", "1.5"},
       [](const Scenario& s) {
         // Delays for this option are in seconds and may have a fraction: 1.5 becomes 1500 ms.
         return !s.microphone.permissionGranted && s.microphone.permissionDelay == 1500ms;
       }},
      {{"--mic-rate", "44100", "--mic-channels", "0", "--mic-block", "441"},
       [](const Scenario& s) {
         // Zero channels is accepted here, whereas a block of zero frames is refused in
         // MistakesAreNamed.
         return s.microphone.format.sampleRate == 44100.0 && s.microphone.format.channels == 0 &&
                s.microphone.blockFrames == 441;
       }},
      {{"--mic-signal", "tone:440:0.25"},
       [](const Scenario& s) {
         // Equality is exact on purpose: 440 and 0.25 have exact binary forms, so parsing must not
         // disturb them.
         return s.microphone.signal.kind == Signal::Kind::tone &&
                s.microphone.signal.frequencyHz == 440.0 && s.microphone.signal.level == 0.25f;
       }},
      {{"--mic-start-failure", "1:com.example:-10868:cannot: start"},
       [](const Scenario& s) {
         // Only the first three colons split the value, as index, domain and code. The rest is the
         // description, which keeps its own colon.
         const auto& f = s.microphone.startFailures.at(0);
         return f.engineIndex == 1 && f.error.domain == "com.example" && f.error.code == -10868 &&
                f.error.description == "cannot: start";
       }},
      {{"--mic-route-change", "2", "--mic-route-change", "3:16000:2"},
       [](const Scenario& s) {
         // A change with a time alone leaves newFormat empty; rate and channels fill it. The size
         // is tested first so that both elements exist before they are read.
         const auto& c = s.microphone.configurationChanges;
         return c.size() == 2 && c[0].at == 2s && !c[0].newFormat && c[1].at == 3s &&
                c[1].newFormat->sampleRate == 16000.0 && c[1].newFormat->channels == 2;
       }},
      {{"--tap-format", "0:2"},
       [](const Scenario& s) { return s.coreAudio.tapFormat.sampleRate == 0; }},
      {{"--tap-format", "48000:2:0", "--tap-cycle", "256"},
       [](const Scenario& s) {
         // An explicit third field of 0 must be kept, not replaced by a computed frame size.
         return s.coreAudio.tapFormat.bytesPerFrame == 0 && s.coreAudio.framesPerCycle == 256;
       }},
      {{"--tap-format-change", "1.5:44100:1"},
       [](const Scenario& s) {
         // With the third field left out, a mono format gets 4 bytes per frame, the size of one
         // 32-bit sample.
         const auto& c = s.coreAudio.formatChanges.at(0);
         return c.at == 1500ms && c.format.sampleRate == 44100.0 &&
                c.format.channelsPerFrame == 1 && c.format.bytesPerFrame == 4;
       }},
      {{"--hal-status", "deviceStart:-50", "--hal-status", "createProcessTap:560947818:2"},
       [](const Scenario& s) {
         // The occurrence is 0 when its field is missing, as in the first value, and 2 when given.
         // Status codes may be negative or have nine digits.
         const auto& i = s.coreAudio.injectedStatuses;
         return i.size() == 2 && i[0].call == "deviceStart" && i[0].status == -50 &&
                i[0].occurrence == 0 && i[1].status == 560947818 && i[1].occurrence == 2;
       }},
      {{"--displays", "0", "--sck-content-delay", "0.5", "--sck-start-delay", "1",
        "--sck-stop-delay", "2"},
       [](const Scenario& s) {
         const auto& c = s.screenCapture;
         return c.displayCount == 0 && c.contentDelay == 500ms && c.startDelay == 1s &&
                c.stopDelay == 2s;
       }},
      {{"--sck-content-error", "d:1:a", "--sck-add-output-error", "d:2:b", "--sck-start-error",
        "d:3:c", "--sck-stop-error", "d:4:e", "--sck-buffer-list-error", "d:5:f"},
       [](const Scenario& s) {
         // These five options share the layout domain:code:description. A different code in each
         // shows that none of them lands in another's field.
         const auto& c = s.screenCapture;
         return c.contentError->code == 1 && c.addStreamOutputError->code == 2 &&
                c.startError->code == 3 && c.stopError->code == 4 && c.bufferListError->code == 5;
       }},
      {{"--sck-format", "3:interleaved:int16", "--sck-frames", "480"},
       [](const Scenario& s) {
         // The option value carries channels, layout and sample type but no rate, so the rate must
         // still be 48000.
         const auto& f = s.screenCapture.bufferFormat;
         return f.channels == 3 && f.interleaved && !f.isFloat && f.sampleRate == 48000.0 &&
                s.screenCapture.framesPerBuffer == 480;
       }},
      {{"--mic-clock", "-300.5", "--mic-jitter", "2.5", "--mic-stall", "3:250", "--mic-stall",
        "9.5:40"},
       [](const Scenario& s) {
         // Units differ inside a stall: the start is in seconds and the length in milliseconds, so
         // 3:250 means 250 ms at 3 s. Jitter is in milliseconds, so 2.5 becomes 2500 us.
         const auto& t = s.microphone.timing;
         return t.clockPpm == -300.5 && t.jitter == 2500us && t.stalls.size() == 2 &&
                t.stalls[0].at == Duration(3s) && t.stalls[0].length == Duration(250ms) &&
                t.stalls[1].at == Duration(9500ms) && t.stalls[1].length == Duration(40ms);
       }},
      {{"--tap-clock", "5000", "--tap-jitter", "10", "--sck-clock", "-5000", "--sck-stall",
        "1:1000"},
       [](const Scenario& s) {
         // The tap and the screen capture keep separate timing; clock offsets of opposite sign
         // would expose a value stored in the wrong one.
         return s.coreAudio.timing.clockPpm == 5000 && s.coreAudio.timing.jitter == 10ms &&
                s.screenCapture.timing.clockPpm == -5000 &&
                s.screenCapture.timing.stalls.at(0).length == Duration(1s);
       }},
      {{"--echo", "60:-10"},
       [](const Scenario& s) {
         // Delay and gain are required, while a missing decay falls back to 100 ms.
         return s.echo && s.echo->delayMs == 60.0 && s.echo->gainDb == -10.0 &&
                s.echo->decayMs == 100.0;
       }},
      {{"--echo", "0:-6.5:250"},
       [](const Scenario& s) {
         // A delay of 0 is valid; the negative one in MistakesAreNamed is not.
         return s.echo && s.echo->delayMs == 0.0 && s.echo->gainDb == -6.5 &&
                s.echo->decayMs == 250.0;
       }},
  };
  for (const OptionCase& c : cases) {
    const auto parsed = parseRunnerCommandLine(c.arguments);
    // Rows have no names, so a failure is labelled with the row's first option.
    EXPECT_EQ(parsed.error, "") << c.arguments.front();
    EXPECT_TRUE(c.holds(parsed.scenario)) << c.arguments.front();
  }
}

// Only the first separator counts. What follows it is passed on as it stands, so the later --seed
// leaves the seed at 7 and the second separator survives as a tool argument.
TEST(ScenarioOptionsTest, ToolArgumentsFollowTheSeparatorUntouched) {
  const auto parsed =
      parseRunnerCommandLine({"--seed", "7", "--", "--probe-microphone", "--seed", "--"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.scenario.seed, 7u);
  EXPECT_EQ(parsed.toolArguments, (std::vector<std::string>{"--probe-microphone", "--seed", "--"}));
}

TEST(ScenarioOptionsTest, MistakesAreNamed) {
  // Messages are compared whole, so a change of wording in the parser must be repeated here. The
  // rows cover an unknown name, a missing value, text that is no number, numbers out of range, too
  // few fields and an unreadable file. The infinite clock offset has its own row because common
  // number parsers accept that word, yet an offset must be finite.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--seed"}, "--seed needs N"},
      {{"--seed", "x"}, "--seed: not a number: 'x'"},
      {{"--run-length", "-1"}, "--run-length: not a time: '-1'"},
      {{"--mic-block", "0"}, "--mic-block: must be above 0: '0'"},
      {{"--mic-signal", "noise"}, "--mic-signal: not a signal: 'noise'"},
      {{"--mic-permission", "maybe"}, "--mic-permission: granted or denied"},
      {{"--sck-format", "2:planar"}, "--sck-format: too few ':'-separated fields in '2:planar'"},
      {{"--tap-clock", "inf"}, "--tap-clock: not a clock offset in ppm: 'inf'"},
      {{"--sck-jitter", "-1"}, "--sck-jitter: not a duration in ms: '-1'"},
      {{"--mic-stall", "3"}, "--mic-stall: too few ':'-separated fields in '3'"},
      {{"--echo", "40"}, "--echo: too few ':'-separated fields in '40'"},
      {{"--echo", "-5:-6"}, "--echo: not an echo path: '-5:-6'"},
      {{"--mic-signal", "file:/nonexistent/samples.f32"},
       "--mic-signal: cannot read '/nonexistent/samples.f32'"},
  };
  for (const auto& [arguments, message] : cases) {
    EXPECT_EQ(parseRunnerCommandLine(arguments).error, message);
  }
}

TEST(ScenarioOptionsTest, ASignalFileHoldsRawFloats) {
  const std::string path = ::testing::TempDir() + "scenario_options_samples.f32";
  const std::vector<float> samples{0.5f, -0.25f, 1.0f};
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the parser opens the file. It holds 12 bytes in the host's float layout, with no header.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(sizeof(float) * 3));
  const auto parsed = parseRunnerCommandLine({"--tap-signal", "file:" + path});
  // Removing the file before the checks is possible because parsing has already loaded the samples
  // into the scenario.
  std::remove(path.c_str());
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.scenario.coreAudio.signal.kind, Signal::Kind::samples);
  EXPECT_EQ(parsed.scenario.coreAudio.signal.samples, samples);
}

TEST(ScenarioOptionsTest, HelpNamesEveryOption) {
  const std::string help = runnerHelpText();
  // The list is kept by hand: a new option is covered only once it is added here. The loop
  // variable is a std::string so that the search text below can be joined with +.
  for (const std::string option : {"--run-length",
                                   "--seed",
                                   "--os-version",
                                   "--sigint-at",
                                   "--stdout-closed-at",
                                   "--ignore-sigpipe",
                                   "--stdout-max-write",
                                   "--mic-permission",
                                   "--mic-permission-delay",
                                   "--mic-rate",
                                   "--mic-channels",
                                   "--mic-block",
                                   "--mic-signal",
                                   "--mic-start-failure",
                                   "--echo",
                                   "--mic-route-change",
                                   "--tap-format",
                                   "--tap-cycle",
                                   "--tap-signal",
                                   "--tap-format-change",
                                   "--hal-status",
                                   "--displays",
                                   "--sck-content-error",
                                   "--sck-add-output-error",
                                   "--sck-start-error",
                                   "--sck-stop-error",
                                   "--sck-content-delay",
                                   "--sck-start-delay",
                                   "--sck-stop-delay",
                                   "--sck-format",
                                   "--sck-frames",
                                   "--sck-buffer-list-error",
                                   "--sck-signal",
                                   "--mic-clock",
                                   "--mic-jitter",
                                   "--mic-stall",
                                   "--tap-clock",
                                   "--tap-jitter",
                                   "--tap-stall",
                                   "--sck-clock",
                                   "--sck-jitter",
                                   "--sck-stall"}) {
    // The line break and two spaces tie the match to the start of a help line, so a mention inside
    // another option's description does not count.
    EXPECT_NE(help.find("\n  " + option), std::string::npos) << option;
  }
  EXPECT_TRUE(parseRunnerCommandLine({"--help"}).showHelp);
}

}  // namespace
}  // namespace vellumor::sim
