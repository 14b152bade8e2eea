#pragma once

#include <random>
#include <string>

#include "platform/process.h"
#include "platform/sim/scenario.h"
#include "platform/sim/scheduler.h"

namespace vellumor::sim {

// OS version from the scenario, host time from the virtual clock, UUIDs from the seeded generator.
class SimSystemInfo final : public platform::SystemInfo {
 public:
  SimSystemInfo(Scheduler& scheduler, const Scenario& scenario);

  bool isOperatingSystemAtLeast(platform::OperatingSystemVersion version) const override;
  double hostTimeSeconds() const override;
  std::string makeUuidString() override;

 private:
  Scheduler& scheduler_;
  platform::OperatingSystemVersion version_;
  std::mt19937_64 random_;
};

}  // namespace vellumor::sim
