/*
 * Runs the tool's entry as the process of a simulated world, with the program path ahead of the
 * flags.
 */
#include "testing/tool_on_sim.h"

#include "entry/entry.h"

namespace vellumor::test {

sim::RunResult runToolOn(sim::SimWorld& world, const std::vector<std::string>& flags) {
  std::vector<std::string> arguments{"vellumor-audio-capture"};
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  return world.run(
      [&] { runEntry(world.platform(), arguments, productionModeRoutines(world.platform())); });
}

sim::RunResult runToolOnSim(sim::Scenario scenario, const std::vector<std::string>& flags) {
  // The world lives only for this call; the result is returned by value.
  sim::SimWorld world(std::move(scenario));
  return runToolOn(world, flags);
}

}  // namespace vellumor::test
