#include "platform/posix/standard_error.h"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "platform/posix/output_write.h"
#include "platform/posix/worker_thread.h"

namespace vellumor::platform::posix {
namespace {

bool isControlLine(std::string_view line) {
  static constexpr std::array<std::string_view, 6> kControlWords{
      "READY", "BACKEND", "OK", "ERR", "PERMISSION_RESULT", "SYSTEM_AUDIO_DIAGNOSTIC"};
  for (const std::string_view word : kControlWords) {
    if (line.starts_with(word) && (line.size() == word.size() || line[word.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

// One queued line, or the place where log lines began to be dropped.
struct Entry {
  std::string text;
  bool isLog = false;
  bool marksDrops = false;
};

class Writer {
 public:
  Writer() {
    startWorkerThread("stderr", QualityOfService::utility, [this] { run(); });
  }

  void push(std::string_view line) {
    const bool isLog = !isControlLine(line);
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    {
      std::lock_guard lock(mutex_);
      if (isLog && queuedLogBytes_ + text.size() > kMostQueuedLogBytes) {
        if (dropped_++ == 0) {
          queue_.push_back(Entry{{}, false, true});
          ++queued_;
        }
        return;
      }
      if (isLog) queuedLogBytes_ += text.size();
      queue_.push_back(Entry{std::move(text), isLog, 0});
      ++queued_;
    }
    available_.notify_one();
  }

  void waitUntilWritten() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    written_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      available_.wait(lock, [&] { return !queue_.empty(); });
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      if (entry.isLog) queuedLogBytes_ -= entry.text.size();
      // Every line dropped up to now is counted here, also those dropped after the mark was set.
      if (entry.marksDrops) {
        entry.text = "WARNING: " + std::to_string(std::exchange(dropped_, 0)) +
                     " log lines were dropped while standard error was not read\n";
      }
      lock.unlock();
      // Blocks while the pipe is full: only this thread waits for the reader.
      static_cast<void>(writeAll(
          STDERR_FILENO, reinterpret_cast<const std::byte*>(entry.text.data()), entry.text.size()));
      lock.lock();
      ++done_;
      written_.notify_all();
    }
  }

  std::mutex mutex_;  // held only to queue and take entries, never while writing
  std::condition_variable available_;
  std::condition_variable written_;
  std::deque<Entry> queue_;
  std::size_t queuedLogBytes_ = 0;
  std::uint64_t dropped_ = 0;  // since the last mark was written
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
};

Writer& writer() {
  // Never destroyed: its thread serves the process until it ends.
  static Writer* const instance = new Writer;
  return *instance;
}

}  // namespace

void writeStandardErrorLine(std::string_view line) { writer().push(line); }

void waitUntilStandardErrorWritten() { writer().waitUntilWritten(); }

}  // namespace vellumor::platform::posix
