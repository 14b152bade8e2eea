#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entry/mode_selection.h"
#include "platform/sim/sim_world.h"

namespace vellumor::torture {

// The tool's arguments that select `mode`, and a name for reports.
std::vector<std::string> flagsOf(Mode mode);
const char* nameOf(Mode mode);

// One line the process wrote to standard error, with when it came and how much audio had left
// before it.
struct StderrWrite {
  std::string bytes;
  platform::Duration at{};
  std::size_t stdoutBytesBefore = 0;
};

// Everything the invariant checker looks at after a run of the whole tool on the simulated Mac.
struct ToolRun {
  Mode mode = Mode::recording;
  sim::Scenario scenario;  // as run, seeded faults included
  std::vector<std::string> faultDecisions;
  sim::RunResult result;  // standard output is counted, not kept
  std::vector<StderrWrite> stderrWrites;
  std::size_t stdoutBytes = 0;
  // Peaks sampled at every write to standard output.
  std::int64_t mostRingSamples = 0;
  std::int64_t ringCapacity = 0;
  std::size_t mostPendingEvents = 0;
};

// Runs the shipped tool's entry and mode routines in `mode` on a world made from `scenario`.
ToolRun runTool(sim::Scenario scenario, Mode mode);

}  // namespace vellumor::torture
