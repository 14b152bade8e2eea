// The capture tool on the simulated Mac, driven by a scenario given on the command line.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry.h"
#include "platform/sim/runner/scenario_options.h"
#include "platform/sim/sim_world.h"

namespace {

constexpr int kUsageStatus = 64;
constexpr int kRunLengthElapsedStatus = 124;
// Follows the shell convention: a run killed by SIGPIPE, signal 13, exits with 141.
constexpr int kKilledBySignalBase = 128;

// Loops because write() may take only part of the bytes, and retries when a signal interrupts it.
// On another error, or when nothing is taken, the rest is dropped without a report.
void writeAll(int fileDescriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fileDescriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(std::size_t(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto commandLine =
      vellumor::sim::parseRunnerCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (commandLine.showHelp) {
    writeAll(1, vellumor::sim::runnerHelpText());
    return 0;
  }
  if (!commandLine.error.empty()) {
    writeAll(2, "vellumor-audio-capture-sim: " + commandLine.error + " (see --help)\n");
    return kUsageStatus;
  }

  vellumor::sim::SimWorld world(commandLine.scenario);
  if (commandLine.scenario.listFaults) {
    // Listed before the run starts and on standard error, which keeps them out of the captured
    // audio on standard output.
    for (const auto& decision : world.faultDecisions()) writeAll(2, "fault: " + decision + "\n");
  }
  world.setOutputSink(writeAll);
  // The parsed arguments lack a program name, so the tool's own is put first, as in argv.
  std::vector<std::string> toolArguments{"vellumor-audio-capture"};
  toolArguments.insert(toolArguments.end(), commandLine.toolArguments.begin(),
                       commandLine.toolArguments.end());
  const auto result = world.run([&] {
    vellumor::runEntry(world.platform(), toolArguments,
                       vellumor::productionModeRoutines(world.platform()));
  });
  // With neither an exit status nor a signal, the tool was still running when the simulated time
  // ran out.
  if (result.exitStatus) return *result.exitStatus;
  if (result.killedBySignal) return kKilledBySignalBase + *result.killedBySignal;
  return kRunLengthElapsedStatus;
}
