/*
 * Turns a seed into one simulated run and a verdict on it. The seed picks the mode and the
 * scenario's faults, runTool runs the tool, and checkInvariants judges what was recorded. The
 * running seed is also kept in a global, which the crash handlers read to name it.
 */
#include "torture/fault_sweep.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "torture/run_invariants.h"

namespace vellumor::torture {

namespace {

using namespace std::chrono_literals;

// Long enough for the diagnostic's five seconds and for the waits a seed draws to end.
constexpr auto kRunLength = 8s;
constexpr std::size_t kStderrTailLines = 30;

// Atomic because a signal handler reads it while a run is under way.
std::atomic<std::uint64_t> runningSeed{0};

// Only async-signal-safe calls: the process may be in any state.
void sayRunningSeed() {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "\nfault sweep: died on seed %llu\n",
                                   static_cast<unsigned long long>(runningSeed.load()));
  [[maybe_unused]] const ssize_t written = length > 0 ? ::write(2, text, std::size_t(length)) : 0;
}

// Restores the default action before raising again, so the process still dies of the same signal
// and its parent sees that.
void onAbort(int signal) {
  sayRunningSeed();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Counts writes: of 40, those from index 10 on are shown.
std::string stderrTail(const ToolRun& run) {
  const auto& writes = run.stderrWrites;
  std::string tail;
  const std::size_t from = writes.size() > kStderrTailLines ? writes.size() - kStderrTailLines : 0;
  for (std::size_t i = from; i < writes.size(); ++i) tail += "    " + writes[i].bytes;
  return tail;
}

}  // namespace

// The last decimal digit decides: seed 29 ends in 9 and records, seed 12 runs the diagnostic.
Mode modeOfSeed(std::uint64_t seed) {
  switch (seed % 10) {
    case 0:
    case 1:
      return Mode::microphonePermissionProbe;
    case 2:
    case 3:
      return Mode::systemAudioDiagnostic;
    case 4:
    case 5:
      return Mode::systemAudioPermissionProbe;
    default:
      return Mode::recording;
  }
}

SeedOutcome runSeed(std::uint64_t seed) {
  // Stored before anything runs, or a crash would be blamed on the previous seed.
  runningSeed.store(seed);
  sim::Scenario scenario;
  scenario.runLength = kRunLength;
  scenario.faultSeed = seed;
  SeedOutcome outcome{seed, runTool(std::move(scenario), modeOfSeed(seed)), {}};
  outcome.violations = checkInvariants(outcome.run);
  return outcome;
}

std::string describe(const SeedOutcome& outcome) {
  std::string text =
      "seed " + std::to_string(outcome.seed) + " (" + nameOf(outcome.run.mode) + "):\n";
  for (const auto& violation : outcome.violations) text += "  " + violation + "\n";
  text += "  faults:\n";
  for (const auto& decision : outcome.run.faultDecisions) text += "    " + decision + "\n";
  text += "  standard error (last lines):\n" + stderrTail(outcome.run);
  text += "  replay: vellumor-audio-capture-sim --run-length " +
          std::to_string(std::chrono::seconds(kRunLength).count()) + " --faults " +
          std::to_string(outcome.seed) + " --faults-log --";
  for (const auto& flag : flagsOf(outcome.run.mode)) text += " " + flag;
  return text + "\n";
}

void nameSeedOnCrash() {
  std::signal(SIGABRT, onAbort);
  std::signal(SIGSEGV, onAbort);
#if defined(__SANITIZE_ADDRESS__)
  // Covers sanitizer deaths that do not arrive as one of the two signals above.
  __sanitizer_set_death_callback(sayRunningSeed);
#endif
}

}  // namespace vellumor::torture
