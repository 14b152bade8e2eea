// The entry on the simulated platform, with doubles for the recorder and the one-shot modes.

#include "entry/entry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

// How the double's start behaves: succeed at once, fail at once, or wait without end (like a
// permission answer that never comes).
enum class StartOutcome { succeed, fail, waitForever };

// Stands in for the recorder: its stop sequence takes 50 ms on the main queue.
class RecorderDouble : public RecordingControl {
 public:
  RecorderDouble(const platform::Platform& platform, StartOutcome outcome)
      : platform_(platform), outcome_(outcome) {}

  // Completes inside the call when the outcome is succeed or fail, so the entry's report is
  // written before start returns. With waitForever the completion is dropped uncalled, and the
  // entry prints neither "OK started stream-only" nor an "ERR" line.
  void start(StartCompletion completion) override {
    ++startCalls;
    if (outcome_ == StartOutcome::succeed) {
      completion(std::nullopt);
    } else if (outcome_ == StartOutcome::fail) {
      // Only the description reaches the console, as "ERR Mic Access Denied"; the other two values
      // are not printed by the entry.
      completion(platform::Error{"CaptureSCK", 403, "Mic Access Denied"});
    }
  }
  void stop(std::function<void()> completion) override {
    // Every call is counted and schedules its own completion. With interrupts at 300 ms and 310 ms
    // the completions fall due at about 350 ms and 360 ms; the first exits the process, so the
    // count is 2 while "OK stopped" appears once.
    ++stopCalls;
    platform_.dispatch.mainQueue()->asyncAfter(50ms, std::move(completion));
  }

  int startCalls = 0;
  int stopCalls = 0;

 private:
  // A copy of the Platform, whose process services still belong to the simulated world or the
  // test, so the double must not be used after they are gone.
  platform::Platform platform_;
  StartOutcome outcome_;
};

// What one run leaves behind for the assertions. Both optionals stay empty and both counts stay 0
// when no recorder was made, so an empty optional tells a one-shot mode from a recorder that was
// made but never started.
struct EntryRun {
  sim::RunResult result;
  std::optional<std::string> stderrWhenRecorderMade;  // set only if the recorder was made
  std::optional<RecordingOptions> recordingOptions;   // as the recorder was made with
  int startCalls = 0;
  int stopCalls = 0;
};

// Runs the entry with `arguments`; each one-shot double prints its name and exits with 7, except
// when `oneShotWaits` (then it does nothing and the process lives on).
EntryRun runEntryWith(std::vector<std::string> arguments, sim::Scenario scenario = {},
                      StartOutcome startOutcome = StartOutcome::succeed,
                      bool oneShotWaits = false) {
  // Replaces whatever run length the caller's scenario had. Two simulated seconds leave room for
  // the interrupts used here, the latest at 310 ms, and the 50 ms stop that follows.
  scenario.runLength = 2s;
  sim::SimWorld world(std::move(scenario));
  EntryRun run;
  // Shared with the entry, so the counters can still be read once the run is over.
  std::shared_ptr<RecorderDouble> recorder;
  const platform::Platform& platform = world.platform();
  // The returned closure keeps the bare name pointer, which is fine for the string literals passed
  // below; a temporary string's buffer would be gone by the time the main queue runs it.
  const auto oneShot = [&platform, oneShotWaits](const char* name) {
    return [&platform, oneShotWaits, name] {
      if (!oneShotWaits) {
        platform.process.writeStderrLine(name);
        // Status 7 differs from the 0 and 1 that recording mode exits with, so a test can tell
        // that the one-shot double ended the process.
        platform.process.exit(7);
      }
    };
  };
  const ModeRoutines routines{
      .makeRecorder = [&](const RecordingOptions& options) -> std::shared_ptr<RecordingControl> {
        // Taken at the moment of creation, which lets a test check what had been printed by then
        // and not just the final order of lines.
        run.stderrWhenRecorderMade = world.standardError();
        run.recordingOptions = options;
        recorder = std::make_shared<RecorderDouble>(platform, startOutcome);
        return recorder;
      },
      .probeMicrophone = oneShot("ran microphone probe"),
      .diagnoseSystemAudio = oneShot("ran diagnostic"),
      .probeSystemAudio = oneShot("ran system-audio probe"),
  };
  // runEntry never returns, but world.run does: when the process exits, is killed by a signal or
  // reaches the run length. The lines after this one depend on that.
  run.result = world.run([&] { runEntry(platform, arguments, routines); });
  // Null in the one-shot modes, where makeRecorder is never called.
  if (recorder) {
    run.startCalls = recorder->startCalls;
    run.stopCalls = recorder->stopCalls;
  }
  return run;
}

struct FlagCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string expectedStderr;
};

// In each expected text the first line is the entry's announcement. The second comes from the
// start report for kRecording and from the one-shot double for the other three.
const std::string kRecording = "READY\nOK started stream-only\n";
const std::string kMicrophoneProbe = "READY microphone-permission-probe\nran microphone probe\n";
const std::string kDiagnostic = "READY system-audio-diagnostic\nran diagnostic\n";
const std::string kSystemProbe = "READY system-audio-permission-probe\nran system-audio probe\n";

class EntryFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(EntryFlags, ChooseTheModeByWholeArgumentsAndPrecedence) {
  const EntryRun run = runEntryWith(GetParam().arguments);
  EXPECT_EQ(run.result.standardError, GetParam().expectedStderr);
  EXPECT_EQ(run.result.standardOutput, "");
  // The expected text also picks the branch: kRecording means a recorder must have been made, and
  // any other text means it must not.
  if (GetParam().expectedStderr == kRecording) {
    // Exactly "READY" and nothing more: the announcement comes before the recorder is made, and
    // the start report after. An empty optional fails the comparison too.
    EXPECT_EQ(run.stderrWhenRecorderMade, "READY\n");
    EXPECT_EQ(run.startCalls, 1);
    EXPECT_FALSE(run.result.exitStatus);  // records until stopped
  } else {
    EXPECT_FALSE(run.stderrWhenRecorderMade) << "a one-shot mode made a recorder";
    EXPECT_EQ(run.result.exitStatus, 7);
  }
}

// Near misses such as "--probe-microphone=1" must fall through to recording. Each pair of mode
// flags that is tried in both orders shows that position on the command line does not matter, only
// the precedence in chooseMode.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryFlags,
    testing::Values(
        FlagCase{"NoArguments", {"/usr/bin/tool"}, kRecording},
        FlagCase{"EmptyArgumentVector", {}, kRecording},
        FlagCase{"MicrophoneProbe", {"tool", "--probe-microphone"}, kMicrophoneProbe},
        FlagCase{"Diagnostic", {"tool", "--diagnose-system-audio"}, kDiagnostic},
        FlagCase{"SystemAudioProbe", {"tool", "--probe-system-audio"}, kSystemProbe},
        FlagCase{"FlagWithValueIsNoFlag", {"tool", "--probe-microphone=1"}, kRecording},
        FlagCase{"SingleDashIsNoFlag", {"tool", "-probe-microphone"}, kRecording},
        FlagCase{"OtherCaseIsNoFlag", {"tool", "--PROBE-MICROPHONE"}, kRecording},
        FlagCase{"TrailingSpaceIsNoFlag", {"tool", "--probe-system-audio "}, kRecording},
        FlagCase{"UnknownArgumentsAreIgnored", {"tool", "--verbose", "x"}, kRecording},
        FlagCase{"UnknownNextToFlagKeepsMode",
                 {"tool", "--verbose", "--probe-system-audio", "-v"},
                 kSystemProbe},
        FlagCase{"ProgramPathEqualToFlagCounts", {"--diagnose-system-audio"}, kDiagnostic},
        FlagCase{
            "RepeatedFlag", {"tool", "--probe-microphone", "--probe-microphone"}, kMicrophoneProbe},
        FlagCase{"MicrophoneBeatsDiagnostic",
                 {"tool", "--diagnose-system-audio", "--probe-microphone"},
                 kMicrophoneProbe},
        FlagCase{"MicrophoneBeatsDiagnosticOtherOrder",
                 {"tool", "--probe-microphone", "--diagnose-system-audio"},
                 kMicrophoneProbe},
        FlagCase{"DiagnosticBeatsSystemProbe",
                 {"tool", "--probe-system-audio", "--diagnose-system-audio"},
                 kDiagnostic},
        FlagCase{"DiagnosticBeatsSystemProbeOtherOrder",
                 {"tool", "--diagnose-system-audio", "--probe-system-audio"},
                 kDiagnostic},
        FlagCase{"MicrophoneBeatsSystemProbe",
                 {"tool", "--probe-system-audio", "--probe-microphone"},
                 kMicrophoneProbe},
        FlagCase{"AllThree",
                 {"tool", "--probe-system-audio", "--diagnose-system-audio", "--probe-microphone"},
                 kMicrophoneProbe},
        FlagCase{"EchoCancelRecords", {"tool", "--echo-cancel"}, kRecording},
        FlagCase{"OneShotIgnoresEchoCancel",
                 {"tool", "--echo-cancel", "--probe-microphone"},
                 kMicrophoneProbe}),
    [](const testing::TestParamInfo<FlagCase>& param) { return param.param.name; });

// "--echo-cancel" reaches the recorder only as a whole argument, like the mode flags.
TEST(EntryEchoCancel, IsAskedForByTheWholeArgumentOnly) {
  // Each list needs at least one entry, since the loop labels its trace with the last one. The
  // third row shows that neither a repeated flag nor an unknown one before it changes the answer.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"tool"}, false},
      {{"tool", "--echo-cancel"}, true},
      {{"tool", "-v", "--echo-cancel", "--echo-cancel"}, true},
      {{"tool", "--echo-cancel=1"}, false},
      {{"tool", "-echo-cancel"}, false},
      {{"tool", "--Echo-Cancel"}, false},
      {{"tool", "--echo-cancel "}, false},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.back());
    const EntryRun run = runEntryWith(arguments);
    // Stops the test here if no recorder was made, because the next line dereferences the
    // optional.
    ASSERT_TRUE(run.recordingOptions);
    EXPECT_EQ(run.recordingOptions->echoCancellation, expected);
  }
}

// Interrupt times count from the start of the simulated run. An expectedStatus of nullopt means
// the process was still running when the run length was reached.
struct InterruptCase {
  std::string name;
  StartOutcome startOutcome;
  std::vector<platform::Duration> interrupts;
  std::string expectedStderr;
  std::optional<int> expectedStatus;
  int expectedStops;
};

class EntryRecording : public testing::TestWithParam<InterruptCase> {};

TEST_P(EntryRecording, ReportsStartAndStopOnTheConsole) {
  sim::Scenario scenario;
  scenario.interruptTimes = GetParam().interrupts;
  const EntryRun run = runEntryWith({"tool"}, scenario, GetParam().startOutcome);
  EXPECT_EQ(run.result.standardError, GetParam().expectedStderr);
  EXPECT_EQ(run.result.exitStatus, GetParam().expectedStatus);
  // An interrupt must arrive through the installed handler; if SIGINT kept its default action, the
  // process would be recorded as killed by it.
  EXPECT_FALSE(run.result.killedBySignal);
  EXPECT_EQ(run.startCalls, 1);
  // Counts the stop calls, not the completed stops, so it can exceed the number of "OK stopped"
  // lines.
  EXPECT_EQ(run.stopCalls, GetParam().expectedStops);
  EXPECT_EQ(run.result.standardOutput, "");
}

// In InterruptWhileStartWaits the start never completes, yet the stop still runs and exits with 0,
// so stopping must not wait for the start's answer.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryRecording,
    testing::Values(InterruptCase{"StartFailsWithItsDescription",
                                  StartOutcome::fail,
                                  {},
                                  "READY\nERR Mic Access Denied\n",
                                  1,
                                  0},
                    InterruptCase{"OneInterruptStops",
                                  StartOutcome::succeed,
                                  {300ms},
                                  "READY\nOK started stream-only\nOK stopped\n",
                                  0,
                                  1},
                    // The second arrives while the first stop still runs: it stops again, and the
                    // first completion ends the process.
                    InterruptCase{"TwoInterruptsPrintOneStop",
                                  StartOutcome::succeed,
                                  {300ms, 310ms},
                                  "READY\nOK started stream-only\nOK stopped\n",
                                  0,
                                  2},
                    InterruptCase{"InterruptWhileStartWaits",
                                  StartOutcome::waitForever,
                                  {300ms},
                                  "READY\nOK stopped\n",
                                  0,
                                  1},
                    InterruptCase{"NoInterruptKeepsRecording",
                                  StartOutcome::succeed,
                                  {},
                                  "READY\nOK started stream-only\n",
                                  std::nullopt,
                                  0}),
    [](const testing::TestParamInfo<InterruptCase>& param) { return param.param.name; });

// Passes every call on and notes, for each line, whether the interrupt handling was in place.
class InterruptOrderProcess : public platform::ProcessServices {
 public:
  explicit InterruptOrderProcess(platform::ProcessServices& inner) : inner_(inner) {}
  void writeStderrLine(std::string_view line) override {
    // Pairs the line with the flag's value at the moment of writing. A handler installed later
    // does not alter entries already noted, which is what makes the order checkable.
    lines.emplace_back(std::string(line), handling_);
    inner_.writeStderrLine(line);
  }
  platform::WriteOutcome write(int fileDescriptor, const std::byte* data,
                               std::size_t size) override {
    return inner_.write(fileDescriptor, data, size);
  }
  [[noreturn]] void exit(int status) override {
    inner_.exit(status);
    std::abort();  // the attribute does not carry through the virtual call
  }
  void handleInterrupts(platform::Task onMainQueue) override {
    // From here on, lines are noted with true.
    handling_ = true;
    inner_.handleInterrupts(std::move(onMainQueue));
  }

  std::vector<std::pair<std::string, bool>> lines;

 private:
  platform::ProcessServices& inner_;
  bool handling_ = false;
};

// A host may interrupt as soon as it reads "READY": by then the interrupt must stop us in order.
TEST(EntryInterrupts, HandlingIsInPlaceBeforeReadyIsAnnounced) {
  sim::Scenario scenario;
  scenario.runLength = 1s;
  sim::SimWorld world(std::move(scenario));
  const platform::Platform& simulated = world.platform();
  InterruptOrderProcess process(simulated.process);
  // Only the process services are replaced; the rest still come from the simulated world. The
  // entry has to be given this Platform, since lines written through the world's own one would
  // bypass the recording of their order.
  const platform::Platform platform{simulated.dispatch,     process,
                                    simulated.system,       simulated.microphonePermission,
                                    simulated.audioEngines, simulated.notifications,
                                    simulated.coreAudio,    simulated.screenCapture};
  const ModeRoutines routines{
      .makeRecorder = [&](const RecordingOptions&) -> std::shared_ptr<RecordingControl> {
        return std::make_shared<RecorderDouble>(platform, StartOutcome::succeed);
      },
      .probeMicrophone = [] {},
      .diagnoseSystemAudio = [] {},
      .probeSystemAudio = [] {},
  };
  world.run([&] { runEntry(platform, {"tool"}, routines); });
  // Guards front() below, which is undefined on an empty vector.
  ASSERT_FALSE(process.lines.empty());
  // Had the entry announced itself before installing the handler, the first pair would be "READY"
  // with false.
  EXPECT_EQ(process.lines.front(), std::make_pair(std::string("READY"), true));
}

// The final true makes the one-shot doubles wait. Otherwise they would exit with 7 at once, and
// the interrupt at 100 ms would find no running process.
TEST(EntryOneShot, InterruptKeepsItsDefaultActionInOneShotModes) {
  for (const char* flag :
       {"--probe-microphone", "--diagnose-system-audio", "--probe-system-audio"}) {
    sim::Scenario scenario;
    scenario.interruptTimes = {100ms};
    const EntryRun run = runEntryWith({"tool", flag}, scenario, StartOutcome::succeed, true);
    EXPECT_EQ(run.result.killedBySignal, SIGINT) << flag;
    EXPECT_FALSE(run.result.exitStatus) << flag;
    // A second line would put the first line feed before the last position and break this
    // equality.
    EXPECT_EQ(run.result.standardError.find('\n'), run.result.standardError.size() - 1)
        << "only the READY line: " << run.result.standardError;
    EXPECT_EQ(run.result.standardOutput, "") << flag;
  }
}

}  // namespace
}  // namespace vellumor
