// Any command line for the scenario runner, one argument per line: it is understood or refused
// with an error, never more. Arguments naming files are left out, so no run touches the disk.

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/runner/scenario_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("file:") != std::string_view::npos) return 0;
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       start = end + 1, end = text.find('\n', start)) {
    arguments.emplace_back(text.substr(start, end - start));
  }
  arguments.emplace_back(text.substr(start));
  const auto commandLine = vellumor::sim::parseRunnerCommandLine(arguments);
  (void)commandLine;
  return 0;
}
