/*
 * Checks the level measurements and the report texts that the pipeline prints. Levels are compared
 * with hand-computed values, and the RMS also bit for bit with a plain loop, because the order of
 * additions changes its last bits. The line functions format into a buffer owned by the caller,
 * and the tests compare whole strings, so a change in wording, rounding or number format fails
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/chunk_levels.h"
#include "pipeline/report_lines.h"

namespace vellumor {
namespace {

struct LevelCase {
  std::string name;
  std::vector<float> samples;
  float rms;
  float peak;
};

class ChunkLevels : public testing::TestWithParam<LevelCase> {};

// The RMS may differ from the expected value by a few units in the last place, while the peak must
// match exactly because it is one of the sample magnitudes.
TEST_P(ChunkLevels, MeasuresRmsAndPeak) {
  EXPECT_FLOAT_EQ(rootMeanSquare(GetParam().samples), GetParam().rms);
  EXPECT_EQ(peakLevel(GetParam().samples), GetParam().peak);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkLevels,
    testing::Values(LevelCase{"Silence", std::vector<float>(960, 0.0f), 0.0f, 0.0f},
                    LevelCase{"Constant", std::vector<float>(960, 0.5f), 0.5f, 0.5f},
                    LevelCase{"NegativePeakCountsByMagnitude",
                              {0.1f, -0.75f, 0.5f, 0.0f},
                              std::sqrt((0.01f + 0.5625f + 0.25f) / 4.0f),
                              0.75f},
                    LevelCase{"FullScaleSquareWave", {1.0f, -1.0f, 1.0f, -1.0f}, 1.0f, 1.0f}),
    [](const testing::TestParamInfo<LevelCase>& param) { return param.param.name; });

// The speech gate's threshold and the report lines follow the RMS summed in index order in 32-bit
// float. Each fixture here rounds differently when summed in eight lanes, so a vectorised sum
// would show in the last bit.
TEST(ChunkLevels, RmsSumsSquaresInIndexOrder) {
  const auto indexOrder = [](const std::vector<float>& samples) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) sum += samples[i] * samples[i];
    return std::sqrt(sum / float(samples.size()));
  };
  // Models a vectorised sum: sample i goes to lane i % 8 and the lanes are added at the end, so
  // small squares meet before they reach a large one.
  const auto eightLanes = [](const std::vector<float>& samples) {
    float lanes[8] = {};
    for (std::size_t i = 0; i < samples.size(); ++i) lanes[i % 8] += samples[i] * samples[i];
    float sum = 0.0f;
    for (const float lane : lanes) sum += lane;
    return std::sqrt(sum / float(samples.size()));
  };
  // Each later square is about 1e-8, under half the float step at 1.0, so in index order the sum
  // stays at 1.0. In lanes, seven of them gather about 1.2e-6 each, which survives the final
  // addition.
  std::vector<float> loudThenQuiet(960, 1e-4f);
  loudThenQuiet[0] = 1.0f;
  std::vector<float> noise(960);
  std::uint32_t state = 12345;
  for (float& sample : noise) {
    // Unsigned wraparound keeps the sequence repeatable. The top 24 bits fit a float exactly,
    // giving samples from -0.5 up to but not including 0.5.
    state = state * 1664525u + 1013904223u;
    sample = float(state >> 8) / float(1u << 24) - 0.5f;
  }
  std::vector<float> nearThreshold(960, 0.0f);
  for (std::size_t i = 0; i < nearThreshold.size(); ++i) {
    // One sample in three is near 0.001732, so the RMS is about 0.001732 / sqrt(3), just above
    // 0.001.
    nearThreshold[i] = (i % 3 == 0 ? 0.0017320f : 0.0000123f) * (i % 2 == 0 ? 1.0f : -1.0f);
  }
  for (const auto& [name, samples] :
       {std::pair{"loud then quiet", loudThenQuiet}, std::pair{"noise", noise},
        std::pair{"near the gate's threshold", nearThreshold}}) {
    // If both orders agreed, the exact comparison below would pass for a vectorised sum too.
    ASSERT_NE(indexOrder(samples), eightLanes(samples)) << name << ": the fixture tells nothing";
    EXPECT_EQ(rootMeanSquare(samples), indexOrder(samples)) << name;
  }
}

TEST(ReportLines, ReportTicksAreEveryFiftiethChunk) {
  for (std::int64_t counter : {50, 100, 150, 5000}) {
    EXPECT_TRUE(isReportTick(counter)) << counter;
  }
  for (std::int64_t counter : {1, 49, 51, 99, 101}) {
    EXPECT_FALSE(isReportTick(counter)) << counter;
  }
}

TEST(ReportLines, TextsAndNumberFormats) {
  ReportLineBuffer line;
  EXPECT_EQ(bufferLevelsLine(line, 960, 0.5f, 0, 0.0f),
            "Buffer levels - System: 960 samples (peak: 0.5), Mic: 0 samples (peak: 0.0)");
  // Peaks print in a short form that may use an exponent, unlike the fixed four decimals of the
  // gate line.
  EXPECT_EQ(bufferLevelsLine(line, 240000, 0.25f, 1040, 5e-05f),
            "Buffer levels - System: 240000 samples (peak: 0.25), Mic: 1040 samples "
            "(peak: 5e-05)");
  EXPECT_EQ(gateLine(line, {0.5f, 0.0f, 0.35356f, 0.00004f, {GateState::closed, 0.0f}, 3, 0}),
            "L(Sys): 0.5000, R(Mic): 0.0000 | sysRMS: 0.3536, micRMS: 0.0000, gate: CLOSED, "
            "sysActive: 3, sysSilent: 0, gain: 0.00");
  EXPECT_EQ(gateLine(line, {0.0f, 1.0f, 0.0f, 0.70711f, {GateState::open, 1.0f}, 0, 26}),
            "L(Sys): 0.0000, R(Mic): 1.0000 | sysRMS: 0.0000, micRMS: 0.7071, gate: OPEN, "
            "sysActive: 0, sysSilent: 26, gain: 1.00");
  EXPECT_EQ(steeringLine(line, {-12.345, 40.06, 40.0}, {0.04, 1234.5678, 1200.0}),
            "Steering - System: clock -12.3 ppm, fill 40.1 ms (target 40.0 ms), Mic: clock "
            "0.0 ppm, fill 1234.6 ms (target 1200.0 ms)");
  // 2401 samples at 48 per millisecond are 50.02 ms, printed with one decimal.
  EXPECT_EQ(backlogDroppedLine(line, "microphone", 2401),
            "Dropped 2401 samples (50.0 ms) of microphone backlog to keep latency bounded");
  // A side name too long for the buffer cuts the line instead of overrunning it.
  const std::string longName(400, 'x');
  EXPECT_EQ(backlogDroppedLine(line, longName.c_str(), 1).size(), line.size());
  OutputFormatLineBuffer buffer;
  EXPECT_EQ(outputFormatLine(buffer, 2, true, 320),
            "Output format - 2 channels, interleaved: true, frames: 320");
  EXPECT_EQ(outputFormatLine(buffer, 1, false, 7),
            "Output format - 1 channels, interleaved: false, frames: 7");
  // The largest 32-bit values give the longest possible line, which must still fit the buffer
  // uncut.
  EXPECT_EQ(outputFormatLine(buffer, 4294967295u, false, 4294967295u),
            "Output format - 4294967295 channels, interleaved: false, frames: 4294967295");
}

}  // namespace
}  // namespace vellumor
