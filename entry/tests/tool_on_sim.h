#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor::test {

// Runs the shipped tool's entry, with all its real mode routines, on a simulated platform made
// from `scenario`; `flags` follow the program path.
sim::RunResult runToolOnSim(sim::Scenario scenario, const std::vector<std::string>& flags = {});

}  // namespace vellumor::test
