#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vellumor::platform::posix::test {

using namespace std::chrono_literals;

// Generous enough for a loaded two-core machine under a sanitizer; only failures wait this long.
inline constexpr std::chrono::seconds kPatience{10};

// A count that test threads raise and the test body waits on.
class Tally {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }

  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  // True once the count has reached `target`; false if it has not within kPatience.
  bool waitFor(int target) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace vellumor::platform::posix::test
