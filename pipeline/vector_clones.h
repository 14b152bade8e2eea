#pragma once

// Marks a function to be built twice, for any x86-64 and for processors with AVX2 and FMA, the
// better one chosen once at start. Not under ThreadSanitizer, whose instrumented clone resolver
// would run before its runtime is ready, nor with clang, which leaves a member function's clones
// undefined at link time (the fuzz build).
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define VELLUMOR_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELLUMOR_VECTOR_CLONES
#endif
