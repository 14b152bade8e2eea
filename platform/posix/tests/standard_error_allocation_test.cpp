// Handing a line to standard error allocates nothing once its writer runs, whether the line is
// written at once or queued behind a reader that has stopped; a queued line longer than a slot
// comes out whole.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "pipeline/tests/allocation_counter.h"
#include "platform/posix/standard_error.h"

namespace vellumor::platform::posix {
namespace {

using test::AllocationScope;

TEST(StandardErrorAllocationTest, LinesAreHandedOverWithoutAllocating) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const int savedError = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  const std::string longControlLine = "ERR " + std::string(3000, 'x');
  writeStandardErrorLine("READY");  // starts the writer
  waitUntilStandardErrorWritten();

  std::size_t allocations = 0;
  {
    AllocationScope scope;
    writeStandardErrorLine("DEBUG: written at once");
    // The reader does not read: the pipe fills, lines queue, log lines are dropped.
    for (int line = 0; line < 400; ++line) {
      writeStandardErrorLine("DEBUG: a log line of some eighty characters, like the mixer's ones");
    }
    writeStandardErrorLine(longControlLine);
    writeStandardErrorLine("OK stopped");
    allocations = scope.allocations();
  }

  std::string output;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
      output.append(buffer, std::size_t(got));
    }
  });
  waitUntilStandardErrorWritten();
  dup2(savedError, STDERR_FILENO);  // closes the pipe's last write end
  close(savedError);
  reader.join();
  close(ends[0]);

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(output.find("READY\nDEBUG: written at once\n"), 0u);
  EXPECT_NE(output.find("\n" + longControlLine + "\n"), std::string::npos);
  EXPECT_NE(output.find("\nOK stopped\n"), std::string::npos);
  EXPECT_NE(output.find("log lines were dropped"), std::string::npos);
}

}  // namespace
}  // namespace vellumor::platform::posix
