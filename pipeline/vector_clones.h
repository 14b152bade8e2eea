#pragma once

#include <cstddef>
#include <cstring>

// Marks a function to be built twice, for any x86-64 and for processors with AVX2 and FMA, the
// better one chosen once at start. Not under ThreadSanitizer, whose instrumented clone resolver
// would run before its runtime is ready, nor with clang, which leaves a member function's clones
// undefined at link time (the fuzz build).
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define VELLUMOR_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELLUMOR_VECTOR_CLONES
#endif

namespace vellumor {

// Eight float lanes, two vectors of four on processors without AVX: loops written with them are
// vectorised on any build. Values of this type stay inside one function (inlined into a cloned
// one) and are never passed or returned by value: that would depend on the clone's calling
// convention.
using Lanes = float __attribute__((vector_size(32)));
inline constexpr std::size_t kLaneCount = sizeof(Lanes) / sizeof(float);

[[gnu::always_inline]] inline void loadLanes(Lanes& into, const float* from) {
  std::memcpy(&into, from, sizeof into);
}

[[gnu::always_inline]] inline void storeLanes(float* to, const Lanes& lanes) {
  std::memcpy(to, &lanes, sizeof lanes);
}

}  // namespace vellumor
