#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "torture/tool_run.h"

namespace vellumor::torture {

// One seed of the sweep: the mode it runs (four in ten record, two in ten each of the others), a
// world with the faults the seed chooses, and what the checker says about it.
struct SeedOutcome {
  std::uint64_t seed = 0;
  ToolRun run;
  std::vector<std::string> violations;
};

Mode modeOfSeed(std::uint64_t seed);
SeedOutcome runSeed(std::uint64_t seed);

// The violations, the seed's decisions, the tail of standard error and the runner command that
// replays the run.
std::string describe(const SeedOutcome& outcome);

// If the process dies (a sanitizer report, a broken guarantee, a simulation fault) while a seed
// runs, its last words name that seed. Call once before sweeping.
void nameSeedOnCrash();

}  // namespace vellumor::torture
