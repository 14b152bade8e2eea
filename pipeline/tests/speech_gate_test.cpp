/*
 * Runs a speech gate over scripted sequences of chunk loudness and checks its decision on each
 * chunk. Each case is a list of runs of equal chunks, and one parameterised test plays them in
 * order through the gate. Two counters carry the state from chunk to chunk and across runs, so a
 * run's expected values depend on all the runs before it in its case.
 */
#include "pipeline/speech_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vellumor {
namespace {

constexpr float kThreshold = 0.001f;
// Silent chunks that stay closed after speech: the 25th is still closed, and the 26th opens the
// gate and zeroes the active count.
constexpr std::int64_t kHoldover = 25;
constexpr float kLoud = 0.2f;
constexpr float kSilent = 0.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// `chunks` consecutive chunks of system loudness `rms`, each with gate `gate`; the counters are
// checked after the last of them.
struct ChunkRun {
  float rms;
  int chunks;
  GateState gate;
  // Loud chunks counted since the gate last opened. Silence within the holdover keeps the count,
  // so loud, 10 silent, loud gives 2.
  std::int64_t activeAfter;
  // Silent chunks in a row, NaN included. A loud chunk zeroes it, but opening the gate does not:
  // it goes on from 26 to 29.
  std::int64_t silentAfter;
};

struct GateCase {
  // Played in order on the same counters, starting from zero.
  std::string name;
  std::vector<ChunkRun> runs;
};

class SpeechGateSequence : public testing::TestWithParam<GateCase> {};

TEST_P(SpeechGateSequence, FollowsTheHoldoverRules) {
  // Nothing below assigns these two; the expectations hold only if the gate updates them through
  // the braced argument.
  std::int64_t active = 0;
  std::int64_t silent = 0;
  // Counts across runs, so a failure names the chunk's place in the whole sequence.
  int chunkIndex = 0;
  for (const ChunkRun& run : GetParam().runs) {
    for (int i = 0; i < run.chunks; ++i, ++chunkIndex) {
      const GateDecision decision =
          decideSpeechGate(run.rms, kThreshold, kHoldover, {active, silent});
      // Stops at the first wrong chunk, since later ones build on its counters.
      ASSERT_EQ(decision.state, run.gate) << "chunk " << chunkIndex;
      ASSERT_EQ(decision.gain, run.gate == GateState::open ? 1.0f : 0.0f) << "chunk " << chunkIndex;
    }
    // The index is already one past the run's last chunk here.
    EXPECT_EQ(active, run.activeAfter) << "after chunk " << chunkIndex - 1;
    EXPECT_EQ(silent, run.silentAfter) << "after chunk " << chunkIndex - 1;
  }
}

constexpr auto kOpen = GateState::open;
constexpr auto kClosed = GateState::closed;

// The names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SpeechGateSequence,
    testing::Values(GateCase{"SilenceBeforeAnySpeechKeepsItOpen", {{kSilent, 40, kOpen, 0, 40}}},
                    GateCase{"RmsAtTheThresholdIsSilent", {{kThreshold, 3, kOpen, 0, 3}}},
                    GateCase{"RmsJustAboveTheThresholdIsSpeech",
                             {{std::nextafter(kThreshold, 1.0f), 1, kClosed, 1, 0}}},
                    GateCase{"OneLoudChunkMutesItAndTheTwentyFiveAfter",
                             {{kLoud, 1, kClosed, 1, 0},
                              {kSilent, 25, kClosed, 1, 25},
                              {kSilent, 1, kOpen, 0, 26},
                              {kSilent, 3, kOpen, 0, 29}}},
                    GateCase{"SpeechDuringHoldoverRestartsIt",
                             {{kLoud, 1, kClosed, 1, 0},
                              {kSilent, 10, kClosed, 1, 10},
                              {kLoud, 1, kClosed, 2, 0},
                              {kSilent, 25, kClosed, 2, 25},
                              {kSilent, 1, kOpen, 0, 26}}},
                    GateCase{"ContinuousSpeechKeepsCounting", {{kLoud, 40, kClosed, 40, 0}}},
                    GateCase{"NaNIsSilent",
                             {{kNaN, 2, kOpen, 0, 2},
                              {kLoud, 1, kClosed, 1, 0},
                              {kNaN, 25, kClosed, 1, 25},
                              {kNaN, 1, kOpen, 0, 26}}},
                    GateCase{"SecondSpeechAfterCompletedHoldoverStartsAfresh",
                             {{kLoud, 3, kClosed, 3, 0},
                              {kSilent, 25, kClosed, 3, 25},
                              {kSilent, 1, kOpen, 0, 26},
                              {kLoud, 1, kClosed, 1, 0},
                              {kSilent, 25, kClosed, 1, 25},
                              {kSilent, 1, kOpen, 0, 26}}}),
    [](const testing::TestParamInfo<GateCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vellumor
