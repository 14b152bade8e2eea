/*
 * Checks how a recording survives changes of the microphone's route, by running the tool on a
 * simulated platform with changes set at chosen times. The log is reduced to the lines about the
 * engine and its tap and compared as one ordered list, and the world's engine records then show
 * how many engines were made and what became of them. The times matter, since they decide whether
 * a change meets a running recording and how many blocks each engine delivers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/audio_format.h"
#include "recorder/tests/recording_test_support.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;

// The first change of a recording is logged with the plain line. A change that comes after a
// recreation, even a failed one, is logged with the warning sign in front.
constexpr const char* kRouteLine = "AUDIO ROUTE CHANGED - Recreating audio engine...";
const std::string kWarningRouteLine = std::string("\u26A0\uFE0F  ") + kRouteLine;

// The lines of the microphone's life: route changes, recreation, tap counts and converters.
std::vector<std::string> micLifeLines(const std::string& log) {
  std::vector<std::string> kept;
  for (const auto& line : test::linesOf(log)) {
    if (line.starts_with("DEBUG: Tap #")) {
      // Cutting at the first " - " keeps the count and drops the rest of the line. Without that
      // separator find gives npos and the whole line is kept.
      kept.push_back(line.substr(0, line.find(" - ")));
    } else if (line.starts_with("AUDIO") || line.starts_with("\u26A0") ||
               line.starts_with("INFO: Voice Processing DISABLED on") ||
               line.starts_with("INFO: New engine") || line.starts_with("INFO: Audio engine") ||
               line.starts_with("ERROR: ") || line.starts_with("DEBUG: Initializing")) {
      kept.push_back(line);
    }
  }
  return kept;
}

std::string formatText(double rate, std::uint32_t channels) {
  return platform::AudioFormat::standard(rate, channels).description();
}

// Blocks of 4096 frames at 48000 Hz come every 85.3 ms, so each engine below lives for about
// 30 blocks: its count must restart for its tap line to read #25 again.
TEST(RouteChangeRecoveryTest, EachChangeRebuildsTheEngineAndRestartsItsCount) {
  sim::Scenario scenario;
  // A change with nullopt keeps the format, so the second engine reports 48000 Hz mono again. The
  // third runs at 44100 Hz, where a block takes 4096 / 44100 s, or 92.9 ms: its 25th block comes
  // after about 2.3 s, within the 2.6 s left before the interrupt, and its rate is why a converter
  // line appears.
  scenario.microphone.configurationChanges = {{2600ms, std::nullopt},
                                              {5200ms, sim::MicrophoneFormat{44100.0, 2}}};
  scenario.interruptTimes = {7800ms};
  scenario.runLength = 10s;
  sim::SimWorld world(scenario);
  const auto result = test::runToolOn(world);
  ASSERT_EQ(result.exitStatus, 0);
  EXPECT_EQ(micLifeLines(result.standardError),
            (std::vector<std::string>{
                "DEBUG: Tap #25",
                kRouteLine,
                "INFO: Voice Processing DISABLED on recreated engine",
                "INFO: New engine mic format: " + formatText(48000.0, 1),
                "INFO: Audio engine recreated successfully",
                "DEBUG: Tap #25",
                kWarningRouteLine,
                "INFO: Voice Processing DISABLED on recreated engine",
                "INFO: New engine mic format: " + formatText(44100.0, 2),
                "INFO: Audio engine recreated successfully",
                "DEBUG: Initializing Mic Converter: 44100.0Hz -> 48000Hz",
                "DEBUG: Tap #25",
            }));
  const auto engines = world.engines();
  ASSERT_EQ(engines.size(), 3u);
  // The bound leaves out the last engine, so the check covers the replaced ones, which must be
  // stopped, without a tap and released.
  for (std::size_t i = 0; i + 1 < engines.size(); ++i) {
    EXPECT_FALSE(engines[i].alive || engines[i].running || engines[i].tapInstalled) << i;
  }
}

// The change at 500 ms falls in the permission wait, which ends at 1 s. Recording then lasts one
// second, about 11 blocks, too few for a Tap #25 line, so the filtered log is empty.
TEST(RouteChangeRecoveryTest, AChangeBeforeRecordingStartsIsIgnored) {
  sim::Scenario scenario;
  scenario.microphone.permissionDelay = 1s;
  scenario.microphone.configurationChanges = {{500ms, std::nullopt}};
  scenario.interruptTimes = {2s};
  sim::SimWorld world(scenario);
  const auto result = test::runToolOn(world);
  EXPECT_TRUE(micLifeLines(result.standardError).empty());
  EXPECT_EQ(world.engines().size(), 1u);
}

// A new engine that cannot start leaves the microphone silent, but its observer still answers
// the next change, which recovers.
TEST(RouteChangeRecoveryTest, AFailedRecreationIsRecoveredByTheNextChange) {
  sim::Scenario scenario;
  // The index 1 makes the second engine fail, the one built for the first change.
  scenario.microphone.startFailures = {{1, {"com.apple.coreaudio.avfaudio", -10851, "No input"}}};
  scenario.microphone.configurationChanges = {{1s, std::nullopt}, {2s, std::nullopt}};
  scenario.interruptTimes = {2500ms};
  sim::SimWorld world(scenario);
  const auto result = test::runToolOn(world);
  ASSERT_EQ(result.exitStatus, 0);
  // No tap count is expected, because no engine here runs for longer than a second.
  EXPECT_EQ(micLifeLines(result.standardError),
            (std::vector<std::string>{
                kRouteLine,
                "INFO: Voice Processing DISABLED on recreated engine",
                "INFO: New engine mic format: " + formatText(48000.0, 1),
                "ERROR: Failed to start new audio engine: No input",
                kWarningRouteLine,
                "INFO: Voice Processing DISABLED on recreated engine",
                "INFO: New engine mic format: " + formatText(48000.0, 1),
                "INFO: Audio engine recreated successfully",
            }));
  // The three engines are the original, the one that failed to start and its replacement. The
  // failed one must not have delivered a single block.
  ASSERT_EQ(world.engines().size(), 3u);
  EXPECT_EQ(world.engines()[1].blocksDelivered, 0u);
}

}  // namespace
}  // namespace vellumor
