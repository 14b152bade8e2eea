#include "platform/posix/standard_error.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// How long a full pipe may stay full before log lines are dropped: a reader that is only slow
// loses none.
constexpr int kReaderPatienceMs = 200;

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

// True when `size` bytes can be written without waiting (or the write would fail at once); false
// when the reader has let the pipe fill up. A pipe tells how much it holds: an empty one takes a
// line it can hold, a busy one a line with a page to spare for how it packs writes. Anything else
// is asked whether it takes data now.
bool hasRoom(int fileDescriptor, std::size_t size) {
  const int capacity = fcntl(fileDescriptor, F_GETPIPE_SZ);
  int unread = 0;
  if (capacity > 0 && ioctl(fileDescriptor, FIONREAD, &unread) == 0) {
    const auto free = static_cast<std::size_t>(capacity - unread);
    return unread == 0 ? size <= free : free >= size + PIPE_BUF;
  }
  pollfd watched{fileDescriptor, POLLOUT, 0};
  return poll(&watched, 1, 0) != 0;
}

// True when the reader has not made room within kReaderPatience: it has stopped reading.
bool readerStopped(int fileDescriptor, std::size_t size) {
  if (hasRoom(fileDescriptor, size)) return false;
  pollfd watched{fileDescriptor, POLLOUT, 0};
  return poll(&watched, 1, kReaderPatienceMs) == 0;
}

void writeText(const std::string& text) {
  static_cast<void>(
      writeAll(STDERR_FILENO, reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// While the reader keeps up, a line is written at once by its caller, in a write that cannot wait;
// once the pipe is full, lines queue for the writer thread, which alone waits for the reader. The
// two never write at the same time.
class Writer {
 public:
  Writer() {
    startWorkerThread("stderr", QualityOfService::utility, [this] { run(); });
  }

  void push(std::string_view line) {
    const bool isLog = !isControlLine(line);
    Entry entry{std::string(line) + '\n', isLog, false};
    {
      std::lock_guard lock(mutex_);
      if (isLog && (stalled_ || queuedLogBytes_ + entry.text.size() > kMostQueuedLogBytes)) {
        if (dropped_++ == 0) enqueue(Entry{{}, false, true});
        return;
      }
      if (!queue_.empty() || threadWriting_) {
        enqueue(std::move(entry));
        return;
      }
      ++queued_;
      ++callersWriting_;
    }
    bool written = false;
    {
      // Callers take turns, each for one write that cannot wait.
      std::lock_guard turn(callerTurn_);
      written = hasRoom(STDERR_FILENO, entry.text.size());
      if (written) writeText(entry.text);
    }
    std::lock_guard lock(mutex_);
    --callersWriting_;
    if (written) {
      ++done_;
      written_.notify_all();
    } else {
      enqueue(std::move(entry), false);  // the writer thread takes it from here
    }
    available_.notify_one();
  }

  void waitUntilWritten() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    written_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  // With mutex_ held.
  void enqueue(Entry entry, bool counts = true) {
    if (entry.isLog) queuedLogBytes_ += entry.text.size();
    if (counts) ++queued_;
    queue_.push_back(std::move(entry));
    available_.notify_one();
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      available_.wait(lock, [&] { return !queue_.empty() && callersWriting_ == 0; });
      threadWriting_ = true;
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      if (entry.isLog) queuedLogBytes_ -= entry.text.size();
      // Every line dropped up to now is counted here, also those dropped after the mark was set.
      if (entry.marksDrops) {
        entry.text = "WARNING: " + std::to_string(std::exchange(dropped_, 0)) +
                     " log lines were dropped while standard error was not read\n";
      }
      lock.unlock();
      if (readerStopped(STDERR_FILENO, entry.text.size())) {
        std::lock_guard stalledLock(mutex_);
        stalled_ = true;
      }
      // Blocks while the pipe is full: only this thread waits for the reader.
      writeText(entry.text);
      lock.lock();
      stalled_ = false;
      threadWriting_ = false;
      ++done_;
      written_.notify_all();
    }
  }

  std::mutex mutex_;       // held only to queue and take entries, never while writing
  std::mutex callerTurn_;  // held by a caller for one write that cannot wait
  std::condition_variable available_;
  std::condition_variable written_;
  std::deque<Entry> queue_;
  std::size_t queuedLogBytes_ = 0;
  int callersWriting_ = 0;      // callers writing a line themselves (the pipe has room)
  bool threadWriting_ = false;  // the writer thread writes, and may wait for the reader
  bool stalled_ = false;        // the writer thread waits for the reader: log lines are dropped
  std::uint64_t dropped_ = 0;   // since the last mark was written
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
