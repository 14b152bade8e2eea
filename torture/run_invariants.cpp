/*
 * Judges a finished run by its record alone: the timed standard-error writes, the count of output
 * bytes, the way the process ended and the scenario it ran in. Checker first picks the control
 * lines out of standard error, then holds their order, the audio output, the exit status and the
 * end time against what the mode and the scenario allow. Each broken rule becomes one line of
 * text, and checking goes on after it. endingSummary reads the same record to sort runs by how
 * they ended.
 */
#include "torture/run_invariants.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <map>
#include <optional>
#include <string_view>

namespace vellumor::torture {

namespace {

using namespace std::chrono_literals;
using platform::Duration;

constexpr std::size_t kChunkBytes = 1280;
// At most one chunk may leave per tick, which comes to 64000 bytes a second.
constexpr Duration kTick = 20ms;
constexpr Duration kDiagnosticListening = 5s;
// Handing work between queues takes no virtual time; this only absorbs rounding.
constexpr Duration kSlack = 100ms;
constexpr std::size_t kMostPendingEvents = 1000;

// `stdoutBytesBefore` is the output already written when the line appeared, which puts the two
// streams in order even at equal times.
struct ControlLine {
  std::string text;
  Duration at{};
  std::size_t stdoutBytesBefore = 0;
};

// substr stops at the end of `text`, so a text shorter than the prefix just compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The trailing spaces demand a whole first word. READY has none because a recording prints it
// bare.
bool isControlLine(std::string_view line) {
  for (const std::string_view prefix :
       {"READY", "BACKEND ", "OK ", "ERR ", "PERMISSION_RESULT ", "SYSTEM_AUDIO_DIAGNOSTIC "}) {
    if (startsWith(line, prefix)) return true;
  }
  return false;
}

// The checker derives the expected back end from the system version, apart from what the tool
// claims in its BACKEND line.
bool usesProcessTap(const sim::Scenario& scenario) {
  return scenario.osVersion >= platform::kProcessTapMinimumVersion;
}

std::string backendName(const sim::Scenario& scenario) {
  return usesProcessTap(scenario) ? "core-audio-tap" : "screen-capture-kit";
}

std::string endingOf(const sim::RunResult& result) {
  if (result.exitStatus) return "exit " + std::to_string(*result.exitStatus);
  if (result.killedBySignal) return "signal " + std::to_string(*result.killedBySignal);
  return "still running at the run length";
}

std::string seconds(Duration time) {
  return std::to_string(std::chrono::duration<double>(time).count()) + " s";
}

// Good for one check() call, which moves the violations out. It keeps references into the run,
// which must outlive it.
class Checker {
 public:
  explicit Checker(const ToolRun& run) : run_(run), s_(run.scenario) {}

  // readLines has to come first, since the other checks work on `lines_`. The sequence checks call
  // front() and so need at least one line.
  std::vector<std::string> check() {
    readLines();
    checkStdout();
    if (lines_.empty()) {
      fail("protocol", "no control line at all");
    } else if (run_.mode == Mode::recording) {
      checkRecordingSequence();
    } else {
      checkOneShotSequence();
    }
    checkEnding();
    checkBounds();
    return std::move(violations_);
  }

 private:
  void fail(const char* invariant, const std::string& what) {
    violations_.push_back(std::string(invariant) + ": " + what);
  }

  void readLines() {
    for (const auto& write : run_.stderrWrites) {
      // The first newline must also be the last byte: "A\nB\n" has it at 1 rather than 3 and
      // fails. Such a write is reported and then skipped, so it never counts as a control line.
      if (write.bytes.empty() || write.bytes.back() != '\n' ||
          write.bytes.find('\n') != write.bytes.size() - 1) {
        fail("protocol",
             "a standard-error write that is not one whole line: '" + write.bytes + "'");
        continue;
      }
      std::string line = write.bytes.substr(0, write.bytes.size() - 1);
      if (isControlLine(line))
        lines_.push_back({std::move(line), write.at, write.stdoutBytesBefore});
    }
    // Other output, such as DEBUG lines, may follow the first control line but not precede it. A
    // run without control lines is reported by check() instead.
    if (!run_.stderrWrites.empty() && !lines_.empty() &&
        run_.stderrWrites.front().bytes != lines_.front().text + "\n") {
      fail("protocol", "the first line is not a control line: " + run_.stderrWrites.front().bytes);
    }
  }

  // The pointer goes into `lines_`, which does not change after readLines.
  const ControlLine* find(std::string_view text) const {
    const auto found = std::find_if(lines_.begin(), lines_.end(),
                                    [&](const ControlLine& line) { return line.text == text; });
    return found == lines_.end() ? nullptr : &*found;
  }

  void checkStdout() {
    const std::size_t bytes = run_.stdoutBytes;
    if (run_.mode != Mode::recording) {
      if (bytes != 0) fail("stdout", std::to_string(bytes) + " bytes in a one-shot mode");
      return;
    }
    if (bytes % kChunkBytes != 0) {
      fail("stdout", std::to_string(bytes) + " bytes are not whole 1280-byte chunks");
    }
    const ControlLine* started = find("OK started stream-only");
    // Audio needs the start line, and not a byte may have gone out before it.
    if (bytes > 0 && (!started || started->stdoutBytesBefore > 0)) {
      fail("stdout", "audio before \"OK started stream-only\"");
    }
    if (started) {
      // The extra tick allows a chunk at the very start: 50 ms of recording allow 50 / 20 + 1 = 3
      // chunks, or 3840 bytes.
      const auto ticks = std::size_t((run_.result.endTime - started->at) / kTick) + 1;
      if (bytes > ticks * kChunkBytes) {
        fail("stdout", std::to_string(bytes / kChunkBytes) + " chunks in " + std::to_string(ticks) +
                           " ticks");
      }
    }
  }

  // READY, [BACKEND], then at most one of OK started / ERR, then at most one OK stopped; nothing
  // after ERR or OK stopped.
  void checkRecordingSequence() {
    // ERR is accepted before the recording starts but not during it, while "OK stopped" is
    // accepted from any state but `over`. A line out of place is reported and leaves the state as
    // it was, so the lines after it are still judged.
    enum class State { announced, backend, recording, over };
    State state = State::announced;
    if (lines_.front().text != "READY") fail("protocol", "first line " + lines_.front().text);
    for (std::size_t i = 1; i < lines_.size(); ++i) {
      const std::string& line = lines_[i].text;
      const bool isBackend = startsWith(line, "BACKEND ");
      if (state == State::over) {
        fail("protocol", "\"" + line + "\" after the last control line");
      } else if (isBackend && state == State::announced) {
        state = State::backend;
        if (line != "BACKEND " + backendName(s_)) fail("protocol", line + " on this system");
      } else if (line == "OK started stream-only" && state == State::backend) {
        state = State::recording;
      } else if (startsWith(line, "ERR ") && state != State::recording) {
        state = State::over;
      } else if (line == "OK stopped") {
        state = State::over;
      } else {
        fail("protocol", "\"" + line + "\" out of place");
      }
    }
    const std::string& last = lines_.back().text;
    // The last control line settles the exit status. Without a final line the process must not
    // have exited by itself, though it may have been killed or still be running.
    if (startsWith(last, "ERR ")) return expectExit(1, last);
    if (last == "OK stopped") return expectExit(0, last);
    expectNoExit(last);
  }

  void checkOneShotSequence() {
    static const std::map<Mode, std::string> kReady = {
        {Mode::microphonePermissionProbe, "READY microphone-permission-probe"},
        {Mode::systemAudioDiagnostic, "READY system-audio-diagnostic"},
        {Mode::systemAudioPermissionProbe, "READY system-audio-permission-probe"}};
    if (lines_.front().text != kReady.at(run_.mode)) {
      fail("protocol", "first line " + lines_.front().text);
    }
    if (lines_.size() > 2) fail("protocol", "more than one result line");
    // Only the READY line came, so the mode never answered and must not have exited by itself.
    if (lines_.size() < 2) return expectNoExit(lines_.front().text);
    const std::string& result = lines_[1].text;
    if (const auto status = demandedStatus(result)) return expectExit(*status, result);
    fail("protocol", "\"" + result + "\" is not this mode's answer");
  }

  // The exit status that goes with a result line, or nothing when this mode cannot print that
  // line. The microphone answer is also held against the scenario; for the system-audio probe
  // either answer passes, as long as it names the right back end.
  std::optional<int> demandedStatus(const std::string& result) {
    const std::string backend = backendName(s_);
    switch (run_.mode) {
      case Mode::microphonePermissionProbe: {
        const bool granted = s_.microphone.permissionGranted;
        if (result == "PERMISSION_RESULT granted microphone") return answer(granted, 0, result);
        if (result == "PERMISSION_RESULT denied microphone") return answer(!granted, 1, result);
        return std::nullopt;
      }
      case Mode::systemAudioPermissionProbe:
        if (result == "PERMISSION_RESULT granted " + backend) return 0;
        if (startsWith(result, "PERMISSION_RESULT denied " + backend + " ")) return 1;
        return std::nullopt;
      case Mode::systemAudioDiagnostic:
        return diagnosticStatus(result);
      case Mode::recording:
        break;
    }
    return std::nullopt;
  }

  // Returns the status even after a contradiction, so the exit is still checked against the line
  // as printed.
  int answer(bool matchesWorld, int status, const std::string& result) {
    if (!matchesWorld) fail("protocol", "\"" + result + "\" contradicts the world's answer");
    return status;
  }

  // Reads "callbacks=N peak=P" strictly. "callbacks=12 peak=0.25" demands status 0, while
  // "callbacks=12 peak=0.0" demands 2.
  std::optional<int> diagnosticStatus(const std::string& result) {
    if (result == "SYSTEM_AUDIO_DIAGNOSTIC unsupported screen-capture-kit") {
      return answer(!usesProcessTap(s_), 0, result);
    }
    if (startsWith(result, "SYSTEM_AUDIO_DIAGNOSTIC error ")) return 1;
    constexpr std::string_view kCallbacks = "SYSTEM_AUDIO_DIAGNOSTIC callbacks=";
    const auto peakAt = result.find(" peak=");
    if (!startsWith(result, kCallbacks) || peakAt == std::string::npos) return std::nullopt;
    long long callbacks = -1;
    double peak = -1;
    const char* text = result.data();
    const auto countEnd = std::from_chars(text + kCallbacks.size(), text + peakAt, callbacks);
    const auto peakEnd = std::from_chars(text + peakAt + 6, text + result.size(), peak);
    // Each number must reach exactly to the end of its field, so trailing characters make the line
    // no answer at all.
    if (countEnd.ptr != text + peakAt || peakEnd.ptr != text + result.size() || callbacks < 0) {
      return std::nullopt;
    }
    return callbacks > 0 && float(peak) > 0.0001f ? 0 : 2;
  }

  void expectExit(int status, const std::string& line) {
    // A missing exit status differs from every number, so a killed or still running process fails
    // here as well.
    if (run_.result.exitStatus != status) {
      fail("exit",
           "\"" + line + "\" demands status " + std::to_string(status) + ", got " + endingText());
    }
  }

  void expectNoExit(const std::string& line) {
    if (run_.result.exitStatus)
      fail("exit", "\"" + line + "\" demands no exit, got " + endingText());
  }

  std::string endingText() const { return endingOf(run_.result); }

  std::optional<Duration> firstInterrupt() const {
    if (s_.interruptTimes.empty()) return std::nullopt;
    // Takes the earliest, so the scenario may list its interrupts in any order.
    return *std::min_element(s_.interruptTimes.begin(), s_.interruptTimes.end());
  }

  // The latest moment the process may still live, given its interrupts and waits.
  std::optional<Duration> mustEndBy() const {
    const bool tap = usesProcessTap(s_);
    const auto& sck = s_.screenCapture;
    std::optional<Duration> bound;
    switch (run_.mode) {
      case Mode::recording:
        if (const auto interrupt = firstInterrupt()) {
          // An interrupt at 1 s with a stop delay of 150 ms gives 1.15 s, and 1.25 s with the
          // slack. A recording without an interrupt has no bound.
          bound = *interrupt + (tap ? Duration::zero() : sck.stopDelay);
        }
        break;
      case Mode::microphonePermissionProbe:
        bound = s_.microphone.permissionDelay;
        break;
      case Mode::systemAudioDiagnostic:
        bound = tap ? kDiagnosticListening : Duration::zero();
        break;
      case Mode::systemAudioPermissionProbe:
        // The probe may wait for the content, the start and the stop in turn, so the delays add
        // up.
        bound = tap ? Duration::zero() : sck.contentDelay + sck.startDelay + sck.stopDelay;
        break;
    }
    if (run_.mode != Mode::recording && firstInterrupt()) {
      // The one-shot modes always have a bound by now, and an interrupt can only bring it forward.
      bound = std::min(*bound, *firstInterrupt());
    }
    // Overrides everything above: the run is interrupted at its first line and has just the slack
    // left.
    if (s_.interruptWhileAnnouncing) bound = Duration::zero();
    if (bound) *bound += kSlack;
    return bound;
  }

  void checkEnding() {
    const auto& result = run_.result;
    if (result.endTime > s_.runLength) fail("ending", "ran past the run length");
    if (const auto signal = result.killedBySignal) {
      // A recording handles SIGINT from before it announces itself; a one-shot mode never does.
      const bool announcing =
          run_.mode != Mode::recording && s_.interruptWhileAnnouncing && lines_.size() == 1;
      // An interrupt due after the end cannot explain the signal, hence the comparison with the
      // end time.
      const bool oneShotInterrupted =
          run_.mode != Mode::recording && firstInterrupt() && *firstInterrupt() <= result.endTime;
      // Only a recording writes to standard output, so only there can a closed pipe end the
      // process, and only while SIGPIPE is not ignored.
      const bool pipeClosed = run_.mode == Mode::recording && s_.stdoutClosedAt &&
                              !s_.sigpipeIgnored && *s_.stdoutClosedAt <= result.endTime;
      if (!(*signal == SIGINT && (announcing || oneShotInterrupted)) &&
          !(*signal == SIGPIPE && pipeClosed)) {
        fail("ending", "killed by signal " + std::to_string(*signal));
      }
    }
    const auto bound = mustEndBy();
    // A bound beyond the run length cannot be judged, because the simulation stops before it.
    if (!bound || *bound > s_.runLength) return;
    if (!result.exitStatus && !result.killedBySignal) {
      fail("ending", "still running at the end of the run; it had to end by " + seconds(*bound));
    } else if (result.endTime > *bound) {
      fail("ending", "ended at " + seconds(result.endTime) + ", later than " + seconds(*bound));
    }
  }

  void checkBounds() {
    // A ring may be exactly full; only more than its capacity is a violation.
    if (run_.mostRingSamples > run_.ringCapacity) {
      fail("bounded", "a ring held " + std::to_string(run_.mostRingSamples) + " samples");
    }
    if (run_.mostPendingEvents > kMostPendingEvents) {
      fail("bounded", std::to_string(run_.mostPendingEvents) + " items of work were pending");
    }
  }

  const ToolRun& run_;
  const sim::Scenario& s_;
  std::vector<ControlLine> lines_;
  std::vector<std::string> violations_;
};

}  // namespace

std::vector<std::string> checkInvariants(const ToolRun& run) { return Checker(run).check(); }

// Each control line replaces the one before, so the last one names the ending. The cut at a space
// or "=" drops varying details: "SYSTEM_AUDIO_DIAGNOSTIC callbacks=3 peak=0.2" becomes
// "SYSTEM_AUDIO_DIAGNOSTIC callbacks", and an ERR line becomes "ERR". Runs that differ only in
// numbers or messages thus share one summary.
std::string endingSummary(const ToolRun& run) {
  std::string kind = "no control line";
  for (const auto& write : run.stderrWrites) {
    const std::string line = write.bytes.substr(0, write.bytes.find('\n'));
    if (!isControlLine(line)) continue;
    const auto firstSpace = line.find(' ');
    const bool twoWords = startsWith(line, "OK ") || startsWith(line, "PERMISSION_RESULT ") ||
                          startsWith(line, "SYSTEM_AUDIO_DIAGNOSTIC ");
    kind = line.substr(0, twoWords ? line.find_first_of(" =", firstSpace + 1) : firstSpace);
  }
  return std::string(nameOf(run.mode)) + ": " + kind + ", " + endingOf(run.result);
}

}  // namespace vellumor::torture
