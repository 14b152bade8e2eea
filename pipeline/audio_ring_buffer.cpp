#include "pipeline/audio_ring_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/broken_guarantee.h"

namespace vellumor {

namespace {

// Once the oldest unread sample sits this far into the storage and no more than this many wait,
// they are moved to the front. A ring kept nearly empty by its reader then cycles through its first
// few pages instead of through all of its storage: the memory the process really uses stays small
// although the ring can hold five seconds when the reader falls behind.
constexpr std::int64_t kCompactionStride = 16384;

std::unique_ptr<float[]> allocateSlots(std::int64_t capacity) {
  if (capacity <= 0) {
    stopOnBrokenGuarantee("AudioRingBuffer::AudioRingBuffer", "capacity must be positive");
  }
  try {
    // Left uninitialised: no slot is ever read before it has been written.
    return std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    stopOnBrokenGuarantee("AudioRingBuffer::AudioRingBuffer", "capacity cannot be allocated");
  }
}

void checkCount(std::int64_t count, std::size_t available, const char* operation) {
  if (count < 0) {
    stopOnBrokenGuarantee(operation, "count must not be negative");
  }
  if (static_cast<std::uint64_t>(count) > available) {
    stopOnBrokenGuarantee(operation, "count exceeds the elements of data");
  }
}

}  // namespace

AudioRingBuffer::AudioRingBuffer(std::int64_t capacity)
    : buffer_(allocateSlots(capacity)), capacity_(capacity) {}

void AudioRingBuffer::write(std::span<const float> data, std::int64_t count) {
  checkCount(count, data.size(), "AudioRingBuffer::write");
  std::lock_guard guard(lock_);
  // Of a write longer than the ring only its last `capacity_` samples can survive; storing just
  // those leaves the same slots as storing every sample in turn.
  const std::int64_t skipped = std::max<std::int64_t>(0, count - capacity_);
  std::int64_t slot = (writeIndex_ + skipped) % capacity_;
  std::int64_t source = skipped;
  while (source < count) {
    const std::int64_t run = std::min(count - source, capacity_ - slot);
    std::copy_n(data.begin() + source, run, buffer_.get() + slot);
    source += run;
    slot = (slot + run) % capacity_;
  }
  writeIndex_ = slot;
  written_ += count;
  largestWrite_ = std::max(largestWrite_, count);

  const std::int64_t newCount = count_ + count;
  if (newCount > capacity_) {
    // Overflow discards the oldest samples, never the new ones.
    readIndex_ = (readIndex_ + newCount - capacity_) % capacity_;
    consumed(newCount - capacity_);
    count_ = capacity_;
  } else {
    count_ = newCount;
  }
}

void AudioRingBuffer::read(std::span<float> data, std::int64_t count) {
  checkCount(count, data.size(), "AudioRingBuffer::read");
  std::lock_guard guard(lock_);
  const std::int64_t delivered = std::min(count, count_);
  std::int64_t target = 0;
  while (target < delivered) {
    const std::int64_t run = std::min(delivered - target, capacity_ - readIndex_);
    std::copy_n(buffer_.get() + readIndex_, run, data.begin() + target);
    target += run;
    readIndex_ = (readIndex_ + run) % capacity_;
  }
  consumed(delivered);
  count_ -= delivered;
  std::fill(data.begin() + delivered, data.begin() + count, 0.0f);
  compactIfWorthIt();
}

void AudioRingBuffer::compactIfWorthIt() {
  const bool unreadIsContiguous = readIndex_ + count_ <= capacity_;
  if (readIndex_ < kCompactionStride || count_ > kCompactionStride || !unreadIsContiguous) return;
  std::copy_n(buffer_.get() + readIndex_, count_, buffer_.get());
  readIndex_ = 0;
  writeIndex_ = count_ % capacity_;
}

std::int64_t AudioRingBuffer::availableCount() const {
  std::lock_guard guard(lock_);
  return count_;
}

void AudioRingBuffer::discardOldest(std::int64_t count) {
  std::lock_guard guard(lock_);
  const std::int64_t dropped = std::clamp<std::int64_t>(count, 0, count_);
  readIndex_ = (readIndex_ + dropped) % capacity_;
  consumed(dropped);
  count_ -= dropped;
}

std::int64_t AudioRingBuffer::takeLargestWrite() {
  std::lock_guard guard(lock_);
  return std::exchange(largestWrite_, 0);
}

void AudioRingBuffer::stamp(double hostSeconds, std::int64_t back) {
  std::lock_guard guard(lock_);
  stamp_ = Stamp{hostSeconds, written_ - back};
}

std::optional<AudioRingBuffer::Stamp> AudioRingBuffer::takeStamp() {
  std::lock_guard guard(lock_);
  return std::exchange(stamp_, std::nullopt);
}

std::int64_t AudioRingBuffer::readPosition() const {
  std::lock_guard guard(lock_);
  return consumed_;
}

void AudioRingBuffer::markRestart() {
  std::lock_guard guard(lock_);
  beforeRestart_ = count_;
  largestWrite_ = 0;  // the new run's blocks may differ
}

std::int64_t AudioRingBuffer::unreadBeforeRestart() const {
  std::lock_guard guard(lock_);
  return beforeRestart_;
}

bool AudioRingBuffer::passRestart() {
  std::lock_guard guard(lock_);
  if (beforeRestart_ != 0) return false;
  beforeRestart_ = -1;
  return true;
}

void AudioRingBuffer::consumed(std::int64_t count) {
  consumed_ += count;
  if (beforeRestart_ > 0) beforeRestart_ -= std::min(count, beforeRestart_);
}

}  // namespace vellumor
