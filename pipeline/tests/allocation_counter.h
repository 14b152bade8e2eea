#pragma once

#include <cstddef>

namespace vellumor::test {

// Counts the heap allocations the calling thread makes from its construction on; other threads'
// allocations are not counted. Linking the library that defines it hooks the allocator: under
// the sanitizers through their malloc hook, which sees malloc, calloc, realloc and every form of
// operator new alike; in other builds by replacing the global operator new and delete, which is
// what containers, strings, std::function and make_shared use.
class AllocationScope {
 public:
  AllocationScope();
  std::size_t allocations() const;

 private:
  std::size_t start_;
};

// Whether the calling thread's allocations are counted at all (they are until switched off), so
// a test can count inside chosen work only.
void countAllocationsOnThisThread(bool counting);

}  // namespace vellumor::test
