/*
 * Runs a child process with its standard output and standard error on pipes, each drained by its
 * own thread into a string that keeps everything read so far. The reader threads and the queries
 * share those strings under one mutex, while atomic flags pause or stop the loops between reads.
 * Waits for text, bytes or exit poll against a deadline. Destruction ends the child first, then
 * joins the readers before closing the pipes they read.
 */
#include "platform/linux/tests/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vellumor::test {

using namespace std::chrono_literals;

ToolProcess::ToolProcess(const std::vector<std::string>& arguments, Options options) {
  int output[2], error[2];
  if (pipe(output) != 0 || pipe(error) != 0) throw std::runtime_error("pipe");
  if (options.errorPipeBytes > 0) {
    fcntl(error[0], F_SETPIPE_SZ, options.errorPipeBytes);
    // Keeps a write end for filling the pipe later. Close-on-exec keeps it out of the child's
    // program; while it is open here, the error reader sees no end of file.
    errorWriteEnd_ = fcntl(error[1], F_DUPFD_CLOEXEC, 3);
  }
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
    dup2(output[1], STDOUT_FILENO);
    dup2(error[1], STDERR_FILENO);
    for (const int descriptor : {output[0], output[1], error[0], error[1]}) close(descriptor);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv() fails, for instance on a wrong path, as it does not search PATH.
    // _exit() skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
  // With the parent's write ends closed, a reader can meet end of file once the child is gone.
  close(output[1]);
  close(error[1]);
  outputPipe_ = output[0];
  errorPipe_ = error[0];
  outputReader_ =
      std::thread([this] { readLoop(outputPipe_, output_, &stopOutput_, &outputPaused_); });
  // Has no stop flag, so this loop ends only at end of file or on a read error.
  errorReader_ = std::thread([this] { readLoop(errorPipe_, error_, nullptr, &errorPaused_); });
}

ToolProcess::~ToolProcess() {
  if (!waitForExit(0ms)) {
    kill(pid_, SIGKILL);
    waitForExit(10s);
  }
  closeOutput();
  // Without these two steps the join could wait forever: an open write end here holds back end of
  // file, and a paused loop never reads far enough to meet it.
  if (errorWriteEnd_ >= 0) close(errorWriteEnd_);
  errorPaused_ = false;
  if (errorReader_.joinable()) errorReader_.join();
  close(errorPipe_);
}

void ToolProcess::readLoop(int descriptor, std::string& into, const std::atomic<bool>* stop,
                           const std::atomic<bool>* pause) {
  char buffer[4096];
  while (!(stop && *stop)) {
    if (pause && *pause) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    pollfd ready{descriptor, POLLIN, 0};
    // The 50 ms limit bounds how long a silent pipe keeps the loop from seeing a stop or pause.
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return;
    std::lock_guard lock(mutex_);
    into.append(buffer, static_cast<std::size_t>(got));
    // Stores the running total, not the size of this read, so the list is sorted by bytes for
    // arrivalOf().
    if (&into == &output_) arrivals_.emplace_back(std::chrono::steady_clock::now(), into.size());
  }
}

bool ToolProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout,
                                std::chrono::microseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stderrText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(interval);
  }
  return false;
}

std::string ToolProcess::stderrText() {
  std::lock_guard lock(mutex_);
  return error_;
}

std::vector<std::int16_t> ToolProcess::samples() {
  std::lock_guard lock(mutex_);
  // A frame is two 16-bit samples, 4 bytes. With 10 bytes read, 10 / 4 * 2 gives 4 samples, and
  // the 2 bytes of the unfinished frame wait for a later call.
  std::vector<std::int16_t> samples(output_.size() / 4 * 2);
  std::memcpy(samples.data(), output_.data(), samples.size() * sizeof(std::int16_t));
  return samples;
}

std::optional<std::chrono::steady_clock::time_point> ToolProcess::arrivalOf(std::size_t byte) {
  std::lock_guard lock(mutex_);
  // Finds the first read whose total exceeds the zero-based index: with totals 4096 and 8192, byte
  // 4095 came with the first read and byte 4096 with the second.
  const auto read = std::upper_bound(
      arrivals_.begin(), arrivals_.end(), byte,
      [](std::size_t wanted, const auto& arrival) { return wanted < arrival.second; });
  if (read == arrivals_.end()) return std::nullopt;
  return read->first;
}

std::size_t ToolProcess::outputBytes() {
  std::lock_guard lock(mutex_);
  return output_.size();
}

bool ToolProcess::waitForOutput(std::size_t bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (outputBytes() < bytes) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Needs errorPipeBytes above 0 at construction, which is what keeps a write end here. Reading
// pauses first so that the filler is not drained as it is written.
void ToolProcess::stopReadingErrorUntilFull() {
  errorPaused_ = true;
  // A description of the pipe of our own, so that not blocking stays ours and not the tool's.
  const int filler =
      open(("/proc/self/fd/" + std::to_string(errorWriteEnd_)).c_str(), O_WRONLY | O_NONBLOCK);
  // Whole lines, each written at once, so that the tool's lines stay lines.
  while (write(filler, "#\n", 2) == 2) {
  }
  close(filler);
  close(errorWriteEnd_);
  errorWriteEnd_ = -1;
}

void ToolProcess::resumeErrorReading() { errorPaused_ = false; }

void ToolProcess::interrupt() { kill(pid_, SIGINT); }

void ToolProcess::closeOutput() {
  if (outputPipe_ < 0) return;
  stopOutput_ = true;
  // Joined before the close so that the loop never polls a closed or reused descriptor.
  if (outputReader_.joinable()) outputReader_.join();
  close(outputPipe_);
  outputPipe_ = -1;
}

std::optional<int> ToolProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child can be reaped only once, so the result is kept for later calls. Exit code 3
      // gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

}  // namespace vellumor::test
