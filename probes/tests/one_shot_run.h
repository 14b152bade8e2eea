#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_world.h"

namespace vellumor::test {

// What a one-shot mode left behind: its output and status, and the platform objects still around.
struct OneShotRun {
  sim::RunResult result;
  sim::HalRegistry coreAudio;
  std::vector<sim::StreamRecord> streams;
  int shareableContentQueries = 0;
};

// Runs `routine` as the process's main program: scheduled on the main queue, which then gets the
// main thread for good, as the entry does.
template <typename Routine>
OneShotRun runOneShot(sim::Scenario scenario, Routine routine) {
  sim::SimWorld world(std::move(scenario));
  const platform::Platform& platform = world.platform();
  OneShotRun run;
  run.result = world.run([&] {
    platform.dispatch.mainQueue()->async([&] { routine(platform); });
    platform.dispatch.runMainQueueForever();
  });
  run.coreAudio = world.coreAudio();
  run.streams = world.streams();
  run.shareableContentQueries = world.shareableContentQueries();
  return run;
}

// A one-shot mode ends having written exactly `expectedStderr` and nothing on standard output.
inline void expectEndedWith(const sim::RunResult& result, const std::string& expectedStderr,
                            int expectedStatus) {
  EXPECT_EQ(result.standardError, expectedStderr);
  EXPECT_EQ(result.exitStatus, expectedStatus);
  EXPECT_EQ(result.standardOutput, "");
}

// The base of every table row: its name names the generated test and is what a failure prints.
struct NamedCase {
  const char* name;
};

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

template <std::derived_from<NamedCase> Case>
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

}  // namespace vellumor::test
