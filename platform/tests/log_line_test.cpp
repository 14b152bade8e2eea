/*
 * Checks that writeLogLine passes on exactly one line, made of the level's prefix and all the
 * parts, and that long text arrives uncut. Each case has a fresh LineRecorder, so its list holds
 * the lines of that one call.
 */
#include "platform/log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumor::platform {
namespace {

// Keeps each standard-error line; the other services are never reached.
class LineRecorder final : public ProcessServices {
 public:
  std::vector<std::string> lines;
  // Copies the text, as a string_view does not own it and may outlast its buffer.
  void writeStderrLine(std::string_view line) override { lines.emplace_back(line); }
  WriteOutcome write(int, const std::byte*, std::size_t) override { return {}; }
  [[noreturn]] void exit(int) override { std::abort(); }
  void handleInterrupts(Task) override {}
};

TEST(LogLine, PrefixesEachLevelAndJoinsThePartsIntoOneLine) {
  struct Case {
    LogLevel level;
    std::string expected;
  };
  const Case cases[] = {
      {LogLevel::debug, "DEBUG: Tap #1 at 48000Hz"},
      {LogLevel::info, "INFO: Tap #1 at 48000Hz"},
      {LogLevel::warning, "WARNING: Tap #1 at 48000Hz"},
      {LogLevel::error, "ERROR: Tap #1 at 48000Hz"},
  };
  for (const Case& c : cases) {
    LineRecorder process;
    // The empty part must add nothing, not even a space.
    writeLogLine(process, c.level, {"Tap #", "1", "", " at 48000Hz"});
    EXPECT_EQ(process.lines, std::vector<std::string>{c.expected});
  }
}

TEST(LogLine, KeepsTextLongerThanTheStackBufferWhole) {
  // The prefix takes 9 characters, so 503, 504 and 505 give lines of 512, 513 and 514.
  for (const std::size_t size : {0u, 503u, 504u, 505u, 4000u}) {
    const std::string text(size, 'x');
    LineRecorder process;
    writeLogLine(process, LogLevel::warning, {text});
    ASSERT_EQ(process.lines.size(), 1u);
    EXPECT_EQ(process.lines[0], "WARNING: " + text) << size;
  }
}

}  // namespace
}  // namespace vellumor::platform
