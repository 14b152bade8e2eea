#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vellumor::test {

// Collects what audio callbacks deliver on their own threads, for a test thread to wait on.
class Collector {
 public:
  void add(const float* samples, std::size_t count, std::size_t stride, std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    for (std::size_t frame = 0; frame < count; ++frame) samples_.push_back(samples[frame * stride]);
    blockFrames_.push_back(frames);
    changed_.notify_all();
  }
  void count() {
    std::lock_guard lock(mutex_);
    ++events_;
    changed_.notify_all();
  }
  // Waits up to `timeout` for `done` to hold over (samples, block sizes, event count).
  bool waitFor(const std::function<bool(const std::vector<float>&,
                                        const std::vector<std::uint32_t>&, int)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(samples_, blockFrames_, events_); });
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::size_t blocks() {
    std::lock_guard lock(mutex_);
    return blockFrames_.size();
  }
  int events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    blockFrames_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  std::vector<std::uint32_t> blockFrames_;
  int events_ = 0;
};

// The last `count` samples (or all of them when there are fewer).
inline std::vector<float> tail(const std::vector<float>& samples, std::size_t count) {
  return {samples.end() - static_cast<std::ptrdiff_t>(std::min(count, samples.size())),
          samples.end()};
}

}  // namespace vellumor::test
