#include "platform/posix/standard_error.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/log_line.h"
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

// True when the reader has not made room within kReaderPatience: it has stopped reading.
bool readerStopped(int fileDescriptor, std::size_t size) {
  if (hasRoom(fileDescriptor, size)) return false;
  pollfd watched{fileDescriptor, POLLOUT, 0};
  return poll(&watched, 1, kReaderPatienceMs) == 0;
}

void writeText(std::span<const char> text) {
  static_cast<void>(
      writeAll(STDERR_FILENO, reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

// Queued lines wait in fixed slots made once, so that handing a line over allocates nothing. A
// line longer than a slot takes as many consecutive slots as it needs: lines are split across
// slots, never cut (save one longer than all the slots lines may take, which keeps that much).
constexpr std::size_t kSlotBytes = 256;
constexpr std::size_t kLogSlots = kMostQueuedLogBytes / kSlotBytes;
constexpr std::size_t kSlotCount = kLogSlots + 64;  // the rest for control lines and drop marks
constexpr std::size_t kMarkSlots = 1;               // kept free of lines, for a drop mark
constexpr std::size_t kLongestLine = (kSlotCount - kMarkSlots) * kSlotBytes;  // with its line feed
// A caller writes a line this long itself (when the pipe has room) from a copy on its stack.
constexpr std::size_t kLongestDirectLine = 1024;

std::size_t slotsFor(std::size_t bytes) {
  return std::max<std::size_t>(1, (bytes + kSlotBytes - 1) / kSlotBytes);
}

// Where one queued line's text begins and what it is; a drop mark's text is made when written.
struct Entry {
  std::size_t firstSlot = 0;
  std::size_t size = 0;  // bytes, with the line feed
  bool isLog = false;
  bool marksDrops = false;
};

// While the reader keeps up, a line is written at once by its caller, in a write that cannot wait;
// once the pipe is full, lines queue for the writer thread, which alone waits for the reader. The
// two never write at the same time. A control line finding every slot taken (the reader stopped
// with many control lines waiting) waits for the writer thread to free some.
class Writer {
 public:
  Writer() : text_(kSlotCount * kSlotBytes), entries_(kSlotCount), line_(kLongestLine + 128) {
    startWorkerThread("stderr", QualityOfService::utility, [this] { run(); });
  }

  void push(std::string_view line) {
    const bool isLog = !isControlLine(line);
    line = line.substr(0, kLongestLine - 1);
    const std::size_t size = line.size() + 1;
    std::unique_lock lock(mutex_);
    if (isLog && (stalled_ || !logFits(size))) {
      drop();
      return;
    }
    if (queuedEntries_ > 0 || threadWriting_ || size > kLongestDirectLine) {
      enqueue(line, isLog, lock);
      return;
    }
    ++queued_;
    ++callersWriting_;
    lock.unlock();
    bool written = false;
    {
      // Callers take turns, each for one write that cannot wait.
      std::lock_guard turn(callerTurn_);
      written = hasRoom(STDERR_FILENO, size);
      if (written) {
        std::array<char, kLongestDirectLine> copy;
        std::copy(line.begin(), line.end(), copy.begin());
        copy[line.size()] = '\n';
        writeText(std::span(copy).first(size));
      }
    }
    lock.lock();
    --callersWriting_;
    if (written) {
      ++done_;
      written_.notify_all();
    } else {
      --queued_;
      enqueue(line, isLog, lock);  // the writer thread takes it from here
    }
    // Lines queued while callers wrote wait for the last of them; otherwise the writer thread has
    // nothing to do and is left asleep.
    if (queuedEntries_ > 0 && callersWriting_ == 0) available_.notify_one();
  }

  void waitUntilWritten() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    written_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  // With mutex_ held.
  bool logFits(std::size_t size) const {
    const std::size_t slots = slotsFor(size);
    return queuedLogSlots_ + slots <= kLogSlots && usedSlots_ + slots <= kSlotCount - kMarkSlots;
  }

  // With mutex_ held: counts a dropped log line, marking the place of the first since the last
  // count was written.
  void drop() {
    if (dropped_++ == 0 && usedSlots_ < kSlotCount) add({0, 0, false, true}, {});
  }

  // With mutex_ held (through `lock`): queues `line` and its line feed for the writer thread.
  void enqueue(std::string_view line, bool isLog, std::unique_lock<std::mutex>& lock) {
    const std::size_t size = line.size() + 1;
    if (isLog && !logFits(size)) {
      drop();
      return;
    }
    freed_.wait(lock, [&] { return usedSlots_ + slotsFor(size) <= kSlotCount - kMarkSlots; });
    if (isLog) queuedLogSlots_ += slotsFor(size);
    add({0, size, isLog, false}, line);
  }

  // With mutex_ held and room for the entry.
  void add(Entry entry, std::string_view line) {
    entry.firstSlot = (firstSlot_ + usedSlots_) % kSlotCount;
    const std::size_t start = entry.firstSlot * kSlotBytes;
    for (std::size_t i = 0; i < line.size(); ++i) text_[(start + i) % text_.size()] = line[i];
    text_[(start + line.size()) % text_.size()] = '\n';
    usedSlots_ += slotsFor(entry.size);
    entries_[(firstEntry_ + queuedEntries_) % kSlotCount] = entry;
    ++queuedEntries_;
    ++queued_;
    available_.notify_one();
  }

  // Copies the first entry's text (or its drop count) into line_; returns its length.
  std::size_t takeText(const Entry& entry) {
    if (entry.marksDrops) {
      // Every line dropped up to now is counted here, also those dropped after the mark was set.
      // Made here, not through writeLogLine: that would call back into this writer, whose lock is
      // held.
      const std::string_view level = logLevelName(LogLevel::warning);
      constexpr std::string_view kTail =
          " log lines were dropped while standard error was not read\n";
      char* at = std::copy(level.begin(), level.end(), line_.data());
      at = std::copy(kLogLevelSeparator.begin(), kLogLevelSeparator.end(), at);
      at = std::to_chars(at, line_.data() + line_.size(), std::exchange(dropped_, 0)).ptr;
      at = std::copy(kTail.begin(), kTail.end(), at);
      return std::size_t(at - line_.data());
    }
    const std::size_t start = entry.firstSlot * kSlotBytes;
    for (std::size_t i = 0; i < entry.size; ++i) line_[i] = text_[(start + i) % text_.size()];
    return entry.size;
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      available_.wait(lock, [&] { return queuedEntries_ > 0 && callersWriting_ == 0; });
      threadWriting_ = true;
      const Entry entry = entries_[firstEntry_];
      firstEntry_ = (firstEntry_ + 1) % kSlotCount;
      --queuedEntries_;
      const std::size_t size = takeText(entry);
      const std::size_t slots = slotsFor(entry.size);
      if (entry.isLog) queuedLogSlots_ -= slots;
      firstSlot_ = (firstSlot_ + slots) % kSlotCount;
      usedSlots_ -= slots;
      freed_.notify_all();
      lock.unlock();
      if (readerStopped(STDERR_FILENO, size)) {
        std::lock_guard stalledLock(mutex_);
        stalled_ = true;
      }
      // Blocks while the pipe is full: only this thread waits for the reader.
      writeText(std::span(line_).first(size));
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
  std::condition_variable freed_;  // slots were freed
  std::vector<char> text_;         // kSlotCount slots of kSlotBytes, used as a ring
  std::size_t firstSlot_ = 0;
  std::size_t usedSlots_ = 0;
  std::vector<Entry> entries_;  // a ring of the queued lines, in order
  std::size_t firstEntry_ = 0;
  std::size_t queuedEntries_ = 0;
  std::vector<char> line_;  // the writer thread's copy of the line it writes
  std::size_t queuedLogSlots_ = 0;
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
