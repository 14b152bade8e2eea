// A host that stops reading standard output, on the simulated platform: the stop does not wait for
// it, and once it reads again it gets what its pipe held, then the newest audio, the chunks in
// between dropped whole and reported in one line.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/sim/sim_process.h"
#include "recorder/tests/timeline_probe.h"
#include "testing/text_lines.h"
#include "testing/tool_on_sim.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunkBytes = 1280;
// Not a whole number of cycles per chunk, so that dropped chunks break its phase.
constexpr double kTone = 441.0;
constexpr std::string_view kDroppedLine = "WARNING: Standard output was not read in time: dropped ";

sim::Scenario toneScenario() {
  sim::Scenario scenario;
  scenario.coreAudio.signal = sim::Signal::tone(kTone, 0.5f);
  return scenario;
}

std::vector<std::string> droppedLines(const std::string& standardError) {
  std::vector<std::string> found;
  for (const auto& line : test::linesOf(standardError)) {
    if (line.starts_with(kDroppedLine)) found.push_back(line);
  }
  return found;
}

TEST(StalledOutputReader, AnInterruptStopsTheToolWhileNoOneReadsItsAudio) {
  sim::Scenario scenario = toneScenario();
  scenario.stdoutPauses = {{2s, std::nullopt}};
  scenario.interruptTimes = {7s};
  scenario.runLength = 10s;
  const sim::RunResult result = test::runToolOnSim(scenario);

  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_LE(result.endTime, 8s);
  EXPECT_NE(result.standardError.find("OK stopped\n"), std::string::npos);
  EXPECT_EQ(result.standardOutput.size() % kChunkBytes, 0u);
}

TEST(StalledOutputReader, AfterAPauseTheReaderGetsThePipeThenTheNewestAudioUnbroken) {
  sim::Scenario scenario = toneScenario();
  scenario.stdoutPauses = {{2s, 5s}};
  scenario.interruptTimes = {10s};
  scenario.runLength = 11s;
  const sim::RunResult result = test::runToolOnSim(scenario);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const auto lines = droppedLines(result.standardError);
  ASSERT_EQ(lines.size(), 1u) << result.standardError;
  const auto dropped = std::stoull(lines[0].substr(kDroppedLine.size()));
  ASSERT_EQ(result.standardOutput.size() % kChunkBytes, 0u);
  const std::size_t written = result.standardOutput.size() / kChunkBytes;
  // Every 20 ms tick from the start to the interrupt made one chunk, written or dropped.
  EXPECT_NEAR(double(written + dropped), 500.0, 1.0);
  // A pause of 5 s keeps what the pipe held and the queue's newest second.
  EXPECT_NEAR(double(dropped),
              250.0 - double(sim::kStdoutPipeBytes / kChunkBytes) -
                  double(platform::kChunkOutputQueuedChunks),
              1.0);

  // The tone breaks once, where the dropped chunks were, and nowhere else once it is audible.
  test::ToneWindows tone(kTone);
  for (std::size_t at = 0; at + 4 <= result.standardOutput.size(); at += 4) {
    std::int16_t left = 0;
    std::memcpy(&left, result.standardOutput.data() + at, 2);
    tone.add(left / 32768.0);
  }
  const auto audible = tone.firstAudible(0.25);
  ASSERT_TRUE(audible.has_value());
  const auto slips = tone.slips(*audible, 0.05);
  ASSERT_FALSE(slips.empty());
  EXPECT_LE(slips.back() - slips.front(), 1u) << ::testing::PrintToString(slips);
  const std::size_t chunksBeforeTheGap =
      std::size_t(2.0 / 0.02) + sim::kStdoutPipeBytes / kChunkBytes;
  EXPECT_NEAR(double(slips.front()), double(chunksBeforeTheGap * 2), 2.0);
}

}  // namespace
}  // namespace vellumor
