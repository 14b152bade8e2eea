#pragma once

#include <memory>

#include "platform/dispatch.h"
#include "platform/process.h"

namespace vellumor::platform::posix {

// Standard error and output through write(2), the process's ending and its SIGINT handling.
// Threads: any thread may call any member.
class PosixProcessServices final : public ProcessServices {
 public:
  explicit PosixProcessServices(std::shared_ptr<Queue> mainQueue);

  void writeStderrLine(std::string_view line) override;
  WriteOutcome write(int fileDescriptor, const std::byte* data, std::size_t size) override;
  [[noreturn]] void exit(int status) override;
  void handleInterrupts(Task onMainQueue) override;

 private:
  std::shared_ptr<Queue> mainQueue_;
};

}  // namespace vellumor::platform::posix
