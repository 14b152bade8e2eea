#pragma once

#include <string>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor::test {

// Runs the shipped tool's entry, with all its real mode routines, as the process of `world`;
// `flags` follow the program path. With no flags the tool records.
sim::RunResult runToolOn(sim::SimWorld& world, const std::vector<std::string>& flags = {});

// The same on a simulated platform made from `scenario`, for tests that need nothing else of it.
sim::RunResult runToolOnSim(sim::Scenario scenario, const std::vector<std::string>& flags = {});

}  // namespace vellumor::test
