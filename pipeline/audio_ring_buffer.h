#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace vellumor {

// A ring of mono float samples between one capture side and the mixer. Writes overwrite the oldest
// samples when full; reads pad with zeros when too few wait. Every operation holds the lock for its
// whole body, so each is atomic with respect to the others from any thread.
class AudioRingBuffer {
 public:
  // `capacity` must be positive; a violation stops the process.
  explicit AudioRingBuffer(std::int64_t capacity);

  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  // Stores the first `count` samples of `data`. `count` must be within `data`.
  void write(std::span<const float> data, std::int64_t count);

  // Fills the first `count` elements of `data`: the oldest unread samples, then zeros.
  void read(std::span<float> data, std::int64_t count);

  std::int64_t availableCount() const;
  std::int64_t capacity() const { return capacity_; }

 private:
  const std::unique_ptr<float[]> buffer_;
  const std::int64_t capacity_;
  std::int64_t readIndex_ = 0;
  std::int64_t writeIndex_ = 0;
  std::int64_t count_ = 0;
  mutable std::mutex lock_;
};

}  // namespace vellumor
