/*
 * Keeps a per-thread count of allocations that a scope reads at its start and again when asked,
 * the difference being its result. Which path feeds the count is settled at compile time: a malloc
 * hook under the address or thread sanitizer, otherwise replacements of the global operator new.
 * Both paths end in the same counting function, which a per-thread switch can silence.
 */
#include "pipeline/tests/allocation_counter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLUMOR_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLUMOR_SANITIZER_ALLOCATOR 1
#endif
#endif

#if VELLUMOR_SANITIZER_ALLOCATOR
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC ships the sanitizer runtimes without their interface headers; this is the declaration.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif
#endif

namespace {

// Plain data, so reading them needs no initialisation that could allocate.
thread_local std::size_t tAllocations = 0;
// Stored inverted so that the zero-initialised state of a new thread means counting.
thread_local bool tNotCounting = false;

void countOne() {
  if (!tNotCounting) ++tAllocations;
}

}  // namespace

namespace vellumor::test {

AllocationScope::AllocationScope() : start_(tAllocations) {}

// Must be asked on the thread that built the scope, since the total is per thread: a start of 5
// and a total of 8 now give 3.
std::size_t AllocationScope::allocations() const { return tAllocations - start_; }

// Switching off freezes the thread's total, so every scope open on that thread misses the
// allocations made meanwhile.
void countAllocationsOnThisThread(bool counting) { tNotCounting = !counting; }

}  // namespace vellumor::test

#if VELLUMOR_SANITIZER_ALLOCATOR

namespace {

// The sanitizers own malloc and operator new; their hook sees every allocation of either.
void onMalloc(const volatile void*, std::size_t) { countOne(); }
// Frees leave the count alone: it tells how many allocations were made, not how many are still
// held.
void onFree(const volatile void*) {}

// The variable exists only so that its initialiser installs the hooks during static
// initialisation.
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

}  // namespace

#else

namespace {

// Counts the request before trying it, so failed and zero-size requests count too. An alignment of
// 0 means none was asked for.
void* allocate(std::size_t size, std::size_t alignment = 0) {
  countOne();
  // malloc(0) may return null, which allocateOrThrow would take for exhausted memory.
  if (size == 0) size = 1;
  if (alignment > alignof(std::max_align_t)) {
    // Rounds up: 100 bytes at alignment 64 become 163 / 64 * 64 = 128.
    size = (size + alignment - 1) / alignment * alignment;  // aligned_alloc wants a multiple
    return std::aligned_alloc(alignment, size);
  }
  return std::malloc(size);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
  void* memory = allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
// The nothrow forms skip allocateOrThrow and hand a null straight to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

// Every form of delete ends in std::free, which takes memory from both malloc and aligned_alloc,
// so size and alignment can be ignored.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}

#endif
