/*
 * Builds a new simulated world for each call and runs the production routines in it; the world is
 * destroyed on return and only the result remains.
 */
#include "entry/tests/tool_on_sim.h"

#include "entry/entry.h"

namespace vellumor::test {

sim::RunResult runToolOnSim(sim::Scenario scenario, const std::vector<std::string>& flags) {
  sim::SimWorld world(std::move(scenario));
  std::vector<std::string> arguments{"vellumor-audio-capture"};
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  return world.run(
      [&] { runEntry(world.platform(), arguments, productionModeRoutines(world.platform())); });
}

}  // namespace vellumor::test
