#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vellumor::platform {

// Chunks of an output stream on their way from the one thread that makes them to the one thread
// that writes them. The maker never waits, never takes a lock and never allocates: when the writer
// has fallen a whole queue behind, the maker's chunk takes the place of the oldest one, which the
// writer then counts as dropped. So a writer that lags loses the oldest audio, whole chunks at a
// time, and what it writes after catching up is the newest.
//
// Each slot is guarded by a sequence number, as a sequence lock: the writer copies a slot out and
// keeps the copy only when the slot was not rewritten meanwhile. The slots hold their bytes in
// atomic words, stored with release and loaded with acquire (no fences, which ThreadSanitizer does
// not model), so that a copy racing with a rewrite is well defined, seen, and discarded.
//
// Threads: push() from one producer thread; pop() and waitUntilPushed() from one consumer thread
// at a time; pushedCount() from any.
class OutputChunkQueue {
 public:
  // `slots` chunks of at most `slotBytes` bytes each; both at least 1.
  OutputChunkQueue(std::size_t slots, std::size_t slotBytes);

  // Producer: queues `chunk` (at most slotBytes; longer is cut) and wakes a waiting consumer.
  void push(std::span<const std::byte> chunk);

  struct Popped {
    bool taken = false;         // a chunk was copied out; false when none was queued
    std::size_t bytes = 0;      // its size
    std::uint64_t dropped = 0;  // chunks overwritten since the last pop, which this one skipped
  };
  // Consumer: copies the oldest chunk still queued into `into` (at least slotBytes() long).
  Popped pop(std::span<std::byte> into);

  // Consumer: returns once a chunk was pushed that has not been popped (at once if there is one).
  void waitUntilPushed() const;

  // The most a slot holds: the size asked for, rounded up to whole words.
  std::size_t slotBytes() const { return slotWords_ * sizeof(std::uint64_t); }
  std::uint64_t pushedCount() const { return head_.load(std::memory_order_acquire); }
  // Consumer: chunks popped or dropped so far.
  std::uint64_t passedCount() const { return tail_; }

 private:
  std::atomic<std::uint64_t>* wordsOf(std::size_t slot) const;

  const std::size_t slots_;
  const std::size_t slotWords_;
  // Per slot: its sequence (2n + 1 while chunk n is written into it, 2n + 2 once it holds it) and
  // its chunk's size; then every slot's words.
  const std::unique_ptr<std::atomic<std::uint64_t>[]> sequences_;
  const std::unique_ptr<std::atomic<std::size_t>[]> sizes_;
  const std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
  std::atomic<std::uint64_t> head_{0};  // chunks pushed
  std::uint64_t tail_ = 0;              // consumer: chunks popped or dropped
};

}  // namespace vellumor::platform
