// The record command with standard output redirected and no file named: the tool's stream is
// written unchanged and its lines pass through. Judged on the simulated platform, whose runs repeat
// byte for byte, so a run of the tool alone says what the command must write.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scripts/record/tests/shell.h"
#include "testing/text_lines.h"

namespace vellumor {
namespace {

using namespace test;

struct RawCase {
  const char* name;
  std::vector<std::string> scenario;   // the simulated platform's options
  std::vector<std::string> arguments;  // the record command's, passed on to the tool
  int status;
  const char* alsoSaid;  // on standard error besides the tool's lines
};

void PrintTo(const RawCase& rawCase, std::ostream* out) { *out << rawCase.name; }

const RawCase kCases[] = {
    {"both_sides_until_sigint",
     {"--tap-signal", "tone:440:0.5", "--mic-signal", "tone:1000:0.25", "--sigint-at", "3"},
     {},
     0,
     "Recorded 00:03.0 to standard output (192.0 kB)"},
    {"echo_cancelled",
     {"--tap-signal", "tone:440:0.5", "--echo", "40:-6", "--sigint-at", "3"},
     {"--echo-cancel"},
     0,
     "Recorded 00:03.0 to standard output"},
    {"start_refused", {"--mic-permission", "denied"}, {}, 1, "record: hint: "},
};

std::string words(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& word : list) text += " " + shellWord(word);
  return text;
}

int statusOf(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RecordCommandRawOutput : public ::testing::TestWithParam<RawCase> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vellumor-record-raw.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string folder;
};

TEST_P(RecordCommandRawOutput, WritesExactlyWhatTheToolWritesAndPassesItsLinesOn) {
  const RawCase& rawCase = GetParam();
  const std::string runner = shellWord(VELLUMOR_SIM_RUNNER) + words(rawCase.scenario) + " --";
  const int toolStatus =
      statusOf(runner + words(rawCase.arguments) + " > " + shellWord(folder + "/tool.pcm") +
               " 2> " + shellWord(folder + "/tool.err"));
  ASSERT_EQ(toolStatus, rawCase.status);

  // The command records with this "tool": the runner with the scenario.
  const std::string tool = folder + "/tool.sh";
  std::ofstream(tool) << "#!/bin/sh\nexec " << runner << " \"$@\"\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const int status =
      statusOf("cd " + shellWord(folder) + " && VELLUMOR_AUDIO_CAPTURE_BINARY=" + shellWord(tool) +
               " " + shellWord(VELLUMOR_SOURCE_DIR "/scripts/record.sh") +
               words(rawCase.arguments) + " > raw.pcm 2> raw.err");
  EXPECT_EQ(status, rawCase.status);

  const std::string expected = fileText(folder + "/tool.pcm");
  const std::string written = fileText(folder + "/raw.pcm");
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "the stream differs from the tool's";
  EXPECT_EQ(expected.empty(), rawCase.status != 0);

  // Every line of the tool, in its order, and no terminal control.
  const std::string said = fileText(folder + "/raw.err");
  const auto lines = linesOf(said);
  auto next = lines.begin();
  for (const auto& line : linesOf(fileText(folder + "/tool.err"))) {
    next = std::find(next, lines.end(), line);
    ASSERT_NE(next, lines.end()) << "missing or out of order: " << line << "\n" << said;
  }
  EXPECT_NE(said.find(rawCase.alsoSaid), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_NE(entry.path().extension(), ".log") << "a log file away from a terminal";
  }
}

std::string caseName(const ::testing::TestParamInfo<RawCase>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, RecordCommandRawOutput, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace vellumor
