#pragma once

#include "platform/process.h"

namespace vellumor::platform::posix {

// The host as the logic sees it. Linux always offers the process-tap style of system-audio
// capture, so every version test passes.
// Threads: any thread may call any member.
class PosixSystemInfo final : public SystemInfo {
 public:
  bool isOperatingSystemAtLeast(OperatingSystemVersion version) const override;
  double hostTimeSeconds() const override;
  std::string makeUuidString() override;
};

}  // namespace vellumor::platform::posix
