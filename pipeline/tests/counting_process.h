#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "platform/platform.h"

namespace vellumor::test {

// Takes every write whole and keeps only counts, so that what a recording writes is not itself
// counted among its allocations.
class CountingProcess final : public platform::ProcessServices {
 public:
  void writeStderrLine(std::string_view line) override {
    ++lines;
    warnings += line.starts_with("WARNING") ? 1 : 0;
  }
  platform::WriteOutcome write(int, const std::byte*, std::size_t size) override {
    bytes += size;
    return {size, 0};
  }
  [[noreturn]] void exit(int) override { std::abort(); }
  void handleInterrupts(platform::Task) override {}

  std::size_t lines = 0;
  std::size_t warnings = 0;
  std::size_t bytes = 0;
};

// `services` with its process services replaced by `process`.
inline platform::Platform withProcess(const platform::Platform& services,
                                      platform::ProcessServices& process) {
  return platform::Platform{services.dispatch,     process,
                            services.system,       services.microphonePermission,
                            services.audioEngines, services.notifications,
                            services.coreAudio,    services.screenCapture};
}

}  // namespace vellumor::test
