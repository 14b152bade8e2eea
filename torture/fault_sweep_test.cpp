// The seeded fault sweep: every seed picks a mode and a set of faults, and after each run the
// invariant checker must find nothing. `vellumor-fault-sweep` runs more seeds from any start.

#include "torture/fault_sweep.h"

#include <gtest/gtest.h>

namespace vellumor::torture {
namespace {

constexpr std::uint64_t kSweepSeeds = 2000;
constexpr std::size_t kFailuresShown = 5;

void expectSeedsClean(std::uint64_t first, std::uint64_t count) {
  nameSeedOnCrash();
  std::size_t failures = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const auto outcome = runSeed(seed);
    if (outcome.violations.empty()) continue;
    if (++failures <= kFailuresShown) ADD_FAILURE() << describe(outcome);
  }
  EXPECT_EQ(failures, 0u) << "of " << count << " seeds from " << first;
}

TEST(FaultSweepTest, EverySeedKeepsEveryInvariant) { expectSeedsClean(1, kSweepSeeds); }

// Seeds that once broke a run, kept whatever range the sweep covers. A seed names the decisions
// of the fault plan as it is: when the plan changes, find the seed again with the same faults.
TEST(FaultSweepTest, SeedsThatOnceFailedStayClean) {
  for (const std::uint64_t seed : {
           29ull,  // a microphone reporting 0 Hz: the simulated device delivered forever at 0 s
       }) {
    expectSeedsClean(seed, 1);
  }
}

}  // namespace
}  // namespace vellumor::torture
