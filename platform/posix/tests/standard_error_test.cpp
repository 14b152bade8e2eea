/*
 * Runs the standard error writer against real descriptors: each test puts a pipe, file or device
 * in place of a standard descriptor, lets the code write, then compares the bytes that came out.
 * Standard descriptors belong to the whole process, so a test first waits until queued lines are
 * written and only then restores the saved descriptor. Otherwise late lines would miss the
 * captured output.
 */
#include "platform/posix/standard_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/posix/posix_dispatch.h"
#include "platform/posix/posix_process_services.h"
#include "platform/posix/tests/test_support.h"

namespace vellumor::platform::posix {
namespace {

using test::kPatience;

// Points a standard descriptor elsewhere for a scope.
class Redirect {
 public:
  // The initializer saves the old target before the body replaces it. `replacement` stays open and
  // remains the caller's to close.
  Redirect(int standard, int replacement) : standard_(standard), saved_(dup(standard)) {
    dup2(replacement, standard_);
  }
  ~Redirect() {
    dup2(saved_, standard_);
    close(saved_);
  }

 private:
  int standard_;
  int saved_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// A host that stops reading: its pipe is full before the first line. Writers never wait for it;
// once it reads again every control line is there, in order, and one line counts the log lines
// that did not fit.
TEST(StandardErrorTest, AHostThatStopsReadingNeverHoldsUpAWriterAndLosesNoControlLine) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  // Non-blocking just for the fill: the write to a full pipe then fails and ends the loop instead
  // of hanging. The flag is cleared afterwards because a duplicated descriptor shares it.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t filler = 0;
  while (write(ends[1], "#", 1) == 1) ++filler;
  fcntl(ends[1], F_SETFL, 0);

  constexpr int kLogLines = 2000;
  const int savedError = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  auto writing = std::async(std::launch::async, [] {
    writeStandardErrorLine("READY");
    for (int line = 0; line < kLogLines; ++line) {
      writeStandardErrorLine("DEBUG: line " + std::to_string(line) + std::string(80, '.'));
      if (line == kLogLines / 2) writeStandardErrorLine("OK started stream-only");
    }
    writeStandardErrorLine("OK stopped");
  });
  // Nothing reads yet, so a writer that waited for room would time out here. The result is
  // asserted only after the clean-up: returning now would leave standard error redirected and
  // block in the future's destructor.
  const bool writersWentOn = writing.wait_for(kPatience) == std::future_status::ready;

  // The host reads again.
  std::string output;
  // Has to run before the two waits below, since the full pipe empties only through it.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<std::size_t>(got));
    }
  });
  writing.wait();
  waitUntilStandardErrorWritten();
  dup2(savedError, STDERR_FILENO);  // closes the pipe's last write end
  close(savedError);
  reader.join();
  close(ends[0]);
  ASSERT_TRUE(writersWentOn) << "a writer waited for the reader";

  // The filler went in first, so cutting it off puts READY at offset 0.
  output.erase(0, filler);
  const auto ready = output.find("READY\n");
  const auto started = output.find("\nOK started stream-only\n");
  const auto stopped = output.find("\nOK stopped\n");
  EXPECT_EQ(ready, 0u);
  EXPECT_NE(started, std::string::npos);
  EXPECT_GT(stopped, started);
  EXPECT_NE(stopped, std::string::npos);

  const std::string summary = "\nWARNING: ";
  const auto at = output.find(" log lines were dropped while standard error was not read\n");
  ASSERT_NE(at, std::string::npos) << output.substr(0, 2000);
  EXPECT_EQ(count(output, "log lines were dropped"), 1u);
  // Searches backwards from the end of the number: in "WARNING: 57 log lines" `begin` lands on the
  // 5 and the cut text is "57".
  const auto begin = output.rfind(summary, at) + summary.size();
  const std::size_t dropped = std::stoul(output.substr(begin, at - begin));
  EXPECT_GT(dropped, 0u);
  // Each log line is either printed or counted as dropped: 300 printed lines need a count of 1700.
  EXPECT_EQ(count(output, "DEBUG: line ") + dropped, static_cast<std::size_t>(kLogLines));
}

// Standard output that fails for another reason than a closed pipe: each kind of failure is named
// once on standard error, however often it happens.
TEST(StandardErrorTest, EachKindOfOutputFailureIsReportedOnce) {
  PosixDispatch dispatch;
  PosixProcessServices process(dispatch.mainQueue());
  const std::string errorFile = ::testing::TempDir() + "/output_failures";
  const int file = ::open(errorFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  const int full = ::open("/dev/full", O_WRONLY);
  const int readOnly = ::open("/dev/null", O_RDONLY);
  const std::byte chunk[1280]{};
  {
    Redirect toFile(STDERR_FILENO, file);
    {
      Redirect toFull(STDOUT_FILENO, full);
      for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(process.write(STDOUT_FILENO, chunk, sizeof chunk).errorNumber, ENOSPC);
      }
    }
    {
      Redirect toReadOnly(STDOUT_FILENO, readOnly);
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(process.write(STDOUT_FILENO, chunk, sizeof chunk).errorNumber, EBADF);
      }
    }
    waitUntilStandardErrorWritten();
  }
  for (const int descriptor : {file, full, readOnly}) close(descriptor);

  std::stringstream written;
  written << std::ifstream(errorFile).rdbuf();
  // Five failed writes, three with ENOSPC and two with EBADF, leave two lines in order of first
  // failure.
  EXPECT_EQ(written.str(),
            "ERROR: Cannot write to standard output: No space left on device; what fails to be "
            "written is lost\n"
            "ERROR: Cannot write to standard output: Bad file descriptor; what fails to be "
            "written is lost\n");
}

}  // namespace
}  // namespace vellumor::platform::posix
