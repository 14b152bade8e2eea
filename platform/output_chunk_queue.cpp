/*
 * Passes byte chunks from one producer to one consumer through a fixed ring of slots. Chunk n goes
 * to slot n modulo the slot count, and its sequence number tells the consumer whether the slot
 * holds that chunk, whole. The producer overwrites without looking at the consumer's position, so
 * detecting and counting lost chunks falls entirely to the consumer.
 */
#include "platform/output_chunk_queue.h"

#include <algorithm>
#include <cstring>

namespace vellumor::platform {

namespace {

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

}  // namespace

// Sizes round up to whole words: 10 bytes become (10 + 7) / 8 = 2 words, or 16 bytes. Sequences
// start at 0, which matches no chunk, as chunk 0 is complete at 2.
OutputChunkQueue::OutputChunkQueue(std::size_t slots, std::size_t slotBytes)
    : slots_(std::max<std::size_t>(slots, 1)),
      slotWords_((std::max<std::size_t>(slotBytes, 1) + kWordBytes - 1) / kWordBytes),
      sequences_(std::make_unique<std::atomic<std::uint64_t>[]>(slots_)),
      sizes_(std::make_unique<std::atomic<std::size_t>[]>(slots_)),
      words_(std::make_unique<std::atomic<std::uint64_t>[]>(slots_ * slotWords_)) {}

std::atomic<std::uint64_t>* OutputChunkQueue::wordsOf(std::size_t slot) const {
  return words_.get() + slot * slotWords_;
}

void OutputChunkQueue::push(std::span<const std::byte> chunk) {
  const std::size_t size = std::min(chunk.size(), slotWords_ * kWordBytes);
  // Relaxed is enough because only the producer changes head_.
  const std::uint64_t number = head_.load(std::memory_order_relaxed);
  const std::size_t slot = number % slots_;
  // Each word (and the size) is stored with release, so a consumer that reads a new one also sees
  // this odd sequence.
  sequences_[slot].store(2 * number + 1, std::memory_order_relaxed);
  std::atomic<std::uint64_t>* words = wordsOf(slot);
  for (std::size_t offset = 0; offset < size; offset += kWordBytes) {
    // Zeroed first, so a short last word carries zeros after the chunk's bytes.
    std::uint64_t word = 0;
    std::memcpy(&word, chunk.data() + offset, std::min(kWordBytes, size - offset));
    words[offset / kWordBytes].store(word, std::memory_order_release);
  }
  sizes_[slot].store(size, std::memory_order_release);
  // The even sequence must be stored before head_ moves, or a consumer woken by the new head could
  // find the slot unfinished and drop a good chunk.
  sequences_[slot].store(2 * number + 2, std::memory_order_release);
  head_.store(number + 1, std::memory_order_release);
  head_.notify_one();
}

OutputChunkQueue::Popped OutputChunkQueue::pop(std::span<std::byte> into) {
  Popped popped;
  while (true) {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (tail_ == head) return popped;
    if (head - tail_ > slots_) {
      // With 4 slots, tail 3 and head 9, chunks 3 and 4 are gone: dropped grows by 9 - 4 - 3 = 2
      // and the tail moves to 5.
      popped.dropped += head - slots_ - tail_;
      tail_ = head - slots_;
    }
    const std::size_t slot = tail_ % slots_;
    const std::uint64_t expected = 2 * tail_ + 2;
    const std::uint64_t before = sequences_[slot].load(std::memory_order_acquire);
    // Acquire, as the words: the sequence is read again after them.
    const std::size_t size = sizes_[slot].load(std::memory_order_acquire);
    if (before == expected) {
      const std::atomic<std::uint64_t>* words = wordsOf(slot);
      // The size may already belong to a newer chunk, but push() caps it at the slot size, so
      // `into` cannot overflow if it is slotBytes() long.
      for (std::size_t offset = 0; offset < size; offset += kWordBytes) {
        const std::uint64_t word = words[offset / kWordBytes].load(std::memory_order_acquire);
        std::memcpy(into.data() + offset, &word, std::min(kWordBytes, size - offset));
      }
    }
    const bool whole =
        before == expected && sequences_[slot].load(std::memory_order_relaxed) == expected;
    // Advances for a spoiled copy too, so the loop goes on to the next chunk and passedCount()
    // includes it.
    ++tail_;
    if (whole) {
      popped.taken = true;
      popped.bytes = size;
      return popped;
    }
    ++popped.dropped;  // rewritten with a newer chunk while it was copied
  }
}

void OutputChunkQueue::waitUntilPushed() const { head_.wait(tail_, std::memory_order_acquire); }

}  // namespace vellumor::platform
