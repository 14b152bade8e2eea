#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace vellumor {

// A ring of mono float samples between one capture side and the mixer. Writes overwrite the oldest
// samples when full; reads pad with zeros when too few wait. Every operation holds the lock for its
// whole body, so each is atomic with respect to the others from any thread.
//
// Caller guarantees: a positive capacity, and a `count` that is neither negative nor beyond the
// end of `data`. A violation is a programming error: the process stops with a message on standard
// error before any memory outside the ring or `data` is touched.
class AudioRingBuffer {
 public:
  explicit AudioRingBuffer(std::int64_t capacity);

  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  // Stores the first `count` samples of `data`; when full, the oldest unread samples make room.
  void write(std::span<const float> data, std::int64_t count);

  // Fills the first `count` elements of `data`: the oldest unread samples, then zeros. Elements
  // from `count` on are left untouched.
  void read(std::span<float> data, std::int64_t count);

  std::int64_t availableCount() const;
  std::int64_t capacity() const { return capacity_; }

  // Drops up to `count` of the oldest unread samples.
  void discardOldest(std::int64_t count);

  // The largest single write since the previous call (0 when none): the writer's block size.
  std::int64_t takeLargestWrite();

  // When a sample was captured: the host time of the sample at `position`, counted over every
  // sample ever written.
  struct Stamp {
    double hostSeconds = 0.0;
    std::int64_t position = 0;
  };
  // Stamps the sample `back` samples before the end of what has been written so far.
  void stamp(double hostSeconds, std::int64_t back);
  // The latest stamp since the previous call, if any.
  std::optional<Stamp> takeStamp();
  // Samples ever consumed (read, discarded or overwritten): the position of the oldest unread one.
  std::int64_t readPosition() const;

  // Marks the end of the writer's run (its device restarted): the samples written from now on do
  // not continue those before, and the largest write is counted afresh. One mark is kept; a later
  // one replaces it.
  void markRestart();
  // The unread samples before the mark, or -1 when none is pending.
  std::int64_t unreadBeforeRestart() const;
  // Forgets the mark once the reads have reached it; true then.
  bool passRestart();

 private:
  // Under the lock: `count` of the oldest unread samples are gone.
  void consumed(std::int64_t count);
  // Under the lock: moves a short unread run at the back of the storage to its front.
  void compactIfWorthIt();

  const std::unique_ptr<float[]> buffer_;
  const std::int64_t capacity_;
  std::int64_t readIndex_ = 0;
  std::int64_t writeIndex_ = 0;
  std::int64_t count_ = 0;
  std::int64_t largestWrite_ = 0;
  std::int64_t written_ = 0;
  std::int64_t consumed_ = 0;
  std::optional<Stamp> stamp_;
  std::int64_t beforeRestart_ = -1;
  mutable std::mutex lock_;
};

}  // namespace vellumor
