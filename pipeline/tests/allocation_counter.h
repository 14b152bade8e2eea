#pragma once

#include <cstddef>

namespace vellumor::test {

// Counts the heap allocations the calling thread makes (every form of operator new, which is what
// containers, strings, std::function and make_shared use) from its construction on. Linking the
// library that defines it replaces the executable's global operator new and delete with ones that
// count and then allocate with malloc as before; other threads' allocations are not counted.
class AllocationScope {
 public:
  AllocationScope();
  std::size_t allocations() const;

 private:
  std::size_t start_;
};

}  // namespace vellumor::test
