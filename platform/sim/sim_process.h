#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/sim/scenario.h"
#include "platform/sim/scheduler.h"

namespace vellumor::sim {

// Where the process's output goes: kept in memory, and handed to `sink` when one is set (then
// standard output is not kept).
struct ProcessOutput {
  std::string standardOutput;
  std::string standardError;
  std::function<void(int fileDescriptor, std::string_view bytes)> sink;

  void append(int fileDescriptor, std::string_view bytes);
};

// Output, ending and SIGINT of the simulated process. A write to standard output after the reader
// has gone kills the process with SIGPIPE, or fails with EPIPE when the scenario ignores SIGPIPE.
class SimProcess final : public platform::ProcessServices {
 public:
  SimProcess(Scheduler& scheduler, const Scenario& scenario, ProcessOutput& output,
             std::shared_ptr<platform::Queue> mainQueue);

  void writeStderrLine(std::string_view line) override;
  platform::WriteOutcome write(int fileDescriptor, const std::byte* data,
                               std::size_t size) override;
  [[noreturn]] void exit(int status) override;
  void handleInterrupts(platform::Task onMainQueue) override;

  // One SIGINT arrives: handled on the main queue if a handler is installed, else it kills.
  void deliverInterrupt();

 private:
  Scheduler& scheduler_;
  const Scenario& scenario_;
  ProcessOutput& output_;
  std::shared_ptr<platform::Queue> mainQueue_;
  platform::Task interruptHandler_;
  bool announcingInterruptSent_ = false;
};

}  // namespace vellumor::sim
