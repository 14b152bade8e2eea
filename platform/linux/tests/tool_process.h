#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellumor::test {

// The built tool (or another recorder beside it) running as a child, its standard output and
// standard error read as they come.
class ToolProcess {
 public:
  struct Options {
    // The capacity of the standard error pipe; 0 keeps the system's.
    int errorPipeBytes = 0;
  };

  explicit ToolProcess(const std::vector<std::string>& arguments) : ToolProcess(arguments, {}) {}
  ToolProcess(const std::vector<std::string>& arguments, Options options);
  ~ToolProcess();  // kills the tool if it still runs
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Waits until standard error holds `text`, looking every `interval`.
  bool waitForStderr(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15),
                     std::chrono::microseconds interval = std::chrono::milliseconds(20));
  std::string stderrText();

  // Interleaved stereo samples written so far (whole frames) and the byte count.
  std::vector<std::int16_t> samples();
  std::size_t outputBytes();
  // Waits until at least `bytes` bytes have come in total.
  bool waitForOutput(std::size_t bytes, std::chrono::milliseconds timeout);
  // When the read that brought byte `byte` of standard output returned; none before it came.
  std::optional<std::chrono::steady_clock::time_point> arrivalOf(std::size_t byte);

  // A host that stops reading standard error: the pipe is filled up at once (with "#" lines) and
  // read no more until resumeErrorReading().
  void stopReadingErrorUntilFull();
  void resumeErrorReading();

  // A host that stops reading standard output (its pipe fills up) until resumeOutputReading().
  void pauseOutputReading() { outputPaused_ = true; }
  void resumeOutputReading() { outputPaused_ = false; }

  void interrupt();
  // Stops reading standard output and closes the pipe's read end.
  void closeOutput();
  // The exit status, or 128 + the signal that ended it; none when it still runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  void readLoop(int descriptor, std::string& into, const std::atomic<bool>* stop,
                const std::atomic<bool>* pause);

  pid_t pid_ = -1;
  int outputPipe_ = -1;
  int errorPipe_ = -1;
  int errorWriteEnd_ = -1;  // kept until the host fills the pipe itself
  std::atomic<bool> stopOutput_ = false;
  std::atomic<bool> errorPaused_ = false;
  std::atomic<bool> outputPaused_ = false;
  std::mutex mutex_;
  std::string output_;
  // Each read of standard output: when it returned, and the bytes come in total then.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals_;
  std::string error_;
  std::thread outputReader_;
  std::thread errorReader_;
  std::optional<int> status_;
};

}  // namespace vellumor::test
