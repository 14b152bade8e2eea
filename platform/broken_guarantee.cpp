#include "platform/broken_guarantee.h"

#include <cstdio>
#include <cstdlib>

namespace vellumor {

void stopOnBrokenGuarantee(const char* where, const char* problem) {
  // Straight to the C stream: this path must work without any service still standing.
  std::fprintf(stderr, "%s: %s\n", where, problem);
  std::abort();
}

}  // namespace vellumor
