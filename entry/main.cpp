// The shipped tool: the real Linux platform under the tool's entry.

#include <string>
#include <vector>

#include "entry/entry.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
  // Lives for the whole process: runEntry never returns.
  const vellumor::platform::LinuxPlatform host;
  const std::vector<std::string> arguments(argv, argv + argc);
  vellumor::runEntry(host.platform(), arguments, vellumor::productionModeRoutines(host.platform()));
}
