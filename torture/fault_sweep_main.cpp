// Runs more seeds of the fault sweep for a deeper local search:
//   vellumor-fault-sweep [FIRST_SEED [COUNT]]   (defaults: 1 and 10000)
// Prints every failing seed with its faults and the command that replays it, then how the runs
// ended; exits 1 if any seed failed.

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "torture/fault_sweep.h"
#include "torture/run_invariants.h"

namespace {

bool parse(const char* text, std::uint64_t& value) {
  const std::string_view view(text);
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  return error == std::errc() && end == view.data() + view.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t first = 1;
  std::uint64_t count = 10000;
  if (argc > 3 || (argc > 1 && !parse(argv[1], first)) || (argc > 2 && !parse(argv[2], count))) {
    std::fputs("usage: vellumor-fault-sweep [FIRST_SEED [COUNT]]\n", stderr);
    return 64;
  }
  vellumor::torture::nameSeedOnCrash();
  std::uint64_t failures = 0;
  std::map<std::string, std::uint64_t> endings;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const auto outcome = vellumor::torture::runSeed(seed);
    ++endings[vellumor::torture::endingSummary(outcome.run)];
    if (outcome.violations.empty()) continue;
    ++failures;
    std::fputs(vellumor::torture::describe(outcome).c_str(), stdout);
    std::fflush(stdout);
  }
  for (const auto& [ending, runs] : endings) {
    std::printf("%8llu  %s\n", static_cast<unsigned long long>(runs), ending.c_str());
  }
  std::printf("%llu of %llu seeds from %llu failed\n", static_cast<unsigned long long>(failures),
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(first));
  return failures == 0 ? 0 : 1;
}
