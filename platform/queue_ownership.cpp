#include "platform/queue_ownership.h"

#include <cstdio>
#include <cstdlib>

namespace vellumor::platform {

void reportWrongQueue(const Queue& queue, const char* file, int line) {
  // Straight to the descriptor and out: the process is in a state its own comments rule out.
  std::fprintf(stderr, "%s:%d: runs off queue '%s', which owns the state it touches\n", file, line,
               queue.label().c_str());
  std::abort();
}

}  // namespace vellumor::platform
