#pragma once

#include <string>
#include <vector>

#include "platform/sim/scenario.h"

namespace vellumor::sim {

// The runner's command line: scenario options, then "--", then the tool's own arguments.
struct RunnerCommandLine {
  Scenario scenario;
  std::vector<std::string> toolArguments;
  bool showHelp = false;
  std::string error;  // empty when the options were understood
};

// `arguments` excludes the runner's own program name.
RunnerCommandLine parseRunnerCommandLine(const std::vector<std::string>& arguments);

// Every option with its argument form, default and meaning.
std::string runnerHelpText();

}  // namespace vellumor::sim
