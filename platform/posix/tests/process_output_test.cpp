#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_runtime.h"
#include "platform/posix/standard_error.h"

namespace vellumor::platform::posix {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int which) {
    if (ends[which] >= 0) close(ends[which]);
    ends[which] = -1;
  }
  int readEnd() const { return ends[0]; }
  int writeEnd() const { return ends[1]; }

  // Fills the pipe until a non-blocking write is refused; returns how many bytes it took.
  std::size_t fill() {
    const int flags = fcntl(writeEnd(), F_GETFL);
    fcntl(writeEnd(), F_SETFL, flags | O_NONBLOCK);
    const std::vector<char> block(4096, 'f');
    std::size_t total = 0;
    ssize_t written = 0;
    while ((written = write(writeEnd(), block.data(), block.size())) > 0) total += written;
    fcntl(writeEnd(), F_SETFL, flags);
    return total;
  }

  // Reads until the write end is closed.
  std::string drain() const {
    std::string all;
    char buffer[8192];
    ssize_t got = 0;
    while ((got = read(readEnd(), buffer, sizeof buffer)) > 0) all.append(buffer, got);
    return all;
  }

  int ends[2] = {-1, -1};
};

std::string payloadOf(int thread, int line) {
  // Every eighth line is longer than a pipe's atomic write size, the rest short.
  const std::size_t length = line % 8 == 0 ? 9000 : 20 + static_cast<std::size_t>(line % 50);
  return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
         std::string(length, static_cast<char>('a' + thread));
}

TEST(StderrLineTest, LinesFromSeveralThreadsArriveWholeAndAtMostOnce) {
  PosixRuntime runtime;
  Pipe pipe;
  const int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_EQ(dup2(pipe.writeEnd(), STDERR_FILENO), STDERR_FILENO);
  pipe.closeEnd(1);

  std::string received;
  std::thread reader([&] { received = pipe.drain(); });
  constexpr int kThreads = 6;
  constexpr int kLines = 120;
  std::vector<std::thread> writers;
  for (int thread = 0; thread < kThreads; ++thread) {
    writers.emplace_back([&, thread] {
      for (int line = 0; line < kLines; ++line) {
        runtime.process().writeStderrLine(payloadOf(thread, line));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Lines that met a full pipe are still queued for the writer thread.
  waitUntilStandardErrorWritten();
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  reader.join();

  std::multiset<std::string> expected;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int line = 0; line < kLines; ++line) expected.insert(payloadOf(thread, line));
  }
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), '\n');
  // A reader slowed down by a loaded machine may leave the pipe full long enough for log lines to
  // be dropped; each dropped line is counted in a line of its own.
  std::multiset<std::string> lines;
  std::size_t dropped = 0;
  std::istringstream stream(received);
  for (std::string line; std::getline(stream, line);) {
    std::size_t count = 0;
    if (std::sscanf(line.c_str(), "WARNING: %zu log lines were dropped", &count) == 1) {
      dropped += count;
    } else {
      lines.insert(line);
    }
  }
  EXPECT_TRUE(std::includes(expected.begin(), expected.end(), lines.begin(), lines.end()))
      << "torn or doubled lines";
  EXPECT_EQ(lines.size() + dropped, expected.size()) << "lines lost without a count";
}

// The system call a thread is blocked in, from /proc; -1 while it runs or when unknown.
long blockedSyscallOf(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return file >> number ? number : -1;
}

// Waits until `thread` is blocked in one of `syscalls`; false if it never is.
bool waitUntilBlockedIn(pid_t thread, std::initializer_list<long> syscalls) {
  for (auto waited = 0ms; waited < 10s; waited += 1ms) {
    const long now = blockedSyscallOf(thread);
    if (std::find(syscalls.begin(), syscalls.end(), now) != syscalls.end()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// One write on its own thread, whose kernel id the test can watch.
class WriterThread {
 public:
  WriterThread(PosixRuntime& runtime, int fileDescriptor, const std::vector<std::byte>& chunk)
      : thread_([&, fileDescriptor] {
          id_ = static_cast<pid_t>(syscall(SYS_gettid));
          outcome_ = runtime.process().write(fileDescriptor, chunk.data(), chunk.size());
          returned_ = true;
        }) {
    while (id_ == 0) std::this_thread::yield();
  }
  ~WriterThread() {
    if (thread_.joinable()) thread_.join();
  }

  pid_t id() const { return id_; }
  bool returned() const { return returned_; }
  std::thread& thread() { return thread_; }
  WriteOutcome join() {
    thread_.join();
    return outcome_;
  }

 private:
  std::atomic<pid_t> id_{0};
  std::atomic<bool> returned_{false};
  WriteOutcome outcome_;
  std::thread thread_;
};

std::atomic<int> interruptions{0};
extern "C" void countInterruption(int) { ++interruptions; }

TEST(OutputWriteTest, WriteBlockedOnAFullPipeContinuesAfterASignalInterruptsIt) {
  // Installed without SA_RESTART, so the kernel hands EINTR back to the blocked write.
  struct sigaction counting {};
  counting.sa_handler = countInterruption;
  sigemptyset(&counting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);
  interruptions = 0;

  PosixRuntime runtime;
  Pipe pipe;
  const std::size_t filled = pipe.fill();
  const std::vector<std::byte> chunk(1280, std::byte{0x5A});
  WriterThread writer(runtime, pipe.writeEnd(), chunk);
  // Each signal reaches the write while it is blocked in the kernel with nothing written, so the
  // kernel fails it with EINTR; finding it blocked in write again proves the writer retried.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(waitUntilBlockedIn(writer.id(), {SYS_write})) << "signal " << i;
    const int before = interruptions;
    pthread_kill(writer.thread().native_handle(), SIGUSR1);
    while (interruptions == before) std::this_thread::yield();
  }
  ASSERT_TRUE(waitUntilBlockedIn(writer.id(), {SYS_write})) << "gave up after a signal";
  EXPECT_FALSE(writer.returned());
  std::string received;
  std::thread reader([&] { received = pipe.drain(); });
  const WriteOutcome outcome = writer.join();
  pipe.closeEnd(1);
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(interruptions.load(), 3);
  EXPECT_EQ(outcome.errorNumber, 0);
  EXPECT_EQ(outcome.bytesWritten, chunk.size());
  EXPECT_EQ(received.size(), filled + chunk.size());
}

TEST(OutputWriteTest, WriteOnAFullNonBlockingPipeWaitsUntilItIsWritable) {
  PosixRuntime runtime;
  Pipe pipe;
  const std::size_t filled = pipe.fill();
  ASSERT_EQ(fcntl(pipe.writeEnd(), F_SETFL, O_NONBLOCK), 0);
  const std::vector<std::byte> chunk(1280, std::byte{0x5A});
  WriterThread writer(runtime, pipe.writeEnd(), chunk);
  // The full pipe refused the write with EAGAIN: the writer now waits for it to become writable.
  ASSERT_TRUE(waitUntilBlockedIn(writer.id(), {SYS_poll, SYS_ppoll}));
  EXPECT_FALSE(writer.returned());
  std::string received;
  std::thread reader([&] { received = pipe.drain(); });
  const WriteOutcome outcome = writer.join();
  pipe.closeEnd(1);
  reader.join();

  EXPECT_EQ(outcome.errorNumber, 0);
  EXPECT_GT(outcome.bytesWritten, 0U);
  EXPECT_EQ(received.size(), filled + outcome.bytesWritten);
}

TEST(OutputWriteTest, FailedWriteReportsNothingWrittenAndItsErrno) {
  PosixRuntime runtime;
  const std::byte byte{1};
  struct Case {
    const char* name;
    int fileDescriptor;
    int expectedErrno;
  };
  Pipe closedReader;
  closedReader.closeEnd(0);
  // Broken pipes report EPIPE only while the signal is ignored; the default would end the test.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  for (const Case& c : {Case{"closed descriptor", 1000, EBADF},
                        Case{"reader gone", closedReader.writeEnd(), EPIPE}}) {
    const WriteOutcome outcome = runtime.process().write(c.fileDescriptor, &byte, 1);
    EXPECT_EQ(outcome.bytesWritten, 0U) << c.name;
    EXPECT_EQ(outcome.errorNumber, c.expectedErrno) << c.name;
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(SystemInfoTest, UuidsAreFreshVersionFourInUpperCaseHyphenatedForm) {
  PosixRuntime runtime;
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string uuid = runtime.system().makeUuidString();
    ASSERT_EQ(uuid.size(), 36U) << uuid;
    for (std::size_t at = 0; at < uuid.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(uuid[at], '-') << uuid;
      } else {
        EXPECT_TRUE(std::isdigit(uuid[at]) || (uuid[at] >= 'A' && uuid[at] <= 'F')) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64U);
}

TEST(SystemInfoTest, HostTimeMovesForwardAndEveryVersionTestPasses) {
  PosixRuntime runtime;
  const double before = runtime.system().hostTimeSeconds();
  std::this_thread::sleep_for(10ms);
  const double after = runtime.system().hostTimeSeconds();
  EXPECT_GE(after - before, 0.009);
  EXPECT_LT(after - before, 10.0);
  EXPECT_TRUE(runtime.system().isOperatingSystemAtLeast(kProcessTapMinimumVersion));
  EXPECT_TRUE(runtime.system().isOperatingSystemAtLeast({99, 0, 0}));
}

}  // namespace
}  // namespace vellumor::platform::posix
