#include "pipeline/steering_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

namespace vellumor {
namespace {

constexpr double kRate = 48000.0;
constexpr double kAmplitude = 0.5;
constexpr std::size_t kChunk = 960;
constexpr std::size_t kChunks = 50;  // one second
constexpr double kMost = 1e-3;       // the steering's largest ratio offset

double toneAt(double hz, double sample) {
  return kAmplitude * std::sin(2.0 * std::numbers::pi * hz * sample / kRate);
}

// The ratio for a chunk, by its index.
using Schedule = std::function<double(std::size_t chunk)>;

// Runs a second of a tone through the stage, 960 outputs per call with just the input each needs,
// and returns the largest difference from the tone at the instants the outputs stand for,
// relative to its amplitude (outputs whose kernel still reaches the silence before the input are
// left out).
double worstDeviation(double hz, const Schedule& ratioOf) {
  SteeringResampler stage;
  std::vector<float> output(kChunk);
  std::size_t fed = 0;
  double instant = 0.0;  // of the next output, in input samples from the first
  double worst = 0.0;
  for (std::size_t chunk = 0; chunk < kChunks; ++chunk) {
    stage.setRatio(ratioOf(chunk));
    const std::size_t needed = stage.inputNeeded(kChunk);
    const auto space = stage.inputSpace(needed);
    for (std::size_t i = 0; i < needed; ++i) space[i] = float(toneAt(hz, double(fed + i)));
    stage.appendInput(needed);
    fed += needed;
    EXPECT_EQ(stage.process(output), kChunk);
    EXPECT_EQ(stage.pendingInput(), 0u);
    for (const float sample : output) {
      const double standsFor = instant - double(SteeringResampler::kDelay);
      if (standsFor >= double(SteeringResampler::kDelay)) {
        worst = std::max(worst, std::abs(double(sample) - toneAt(hz, standsFor)) / kAmplitude);
      }
      instant += stage.ratio();
    }
  }
  return worst;
}

// Whatever the ratio does, every output is the tone at its instant within -100 dB: flat gain, no
// images, a delay that does not move with the ratio, and no click when the ratio changes.
TEST(SteeringResamplerTest, OutputsFollowTheInputAtTheirInstantsWithinMinus100Db) {
  const struct {
    const char* name;
    Schedule ratioOf;
  } schedules[] = {
      {"unity", [](std::size_t) { return 1.0; }},
      {"slowest", [](std::size_t) { return 1.0 - kMost; }},
      {"fastest", [](std::size_t) { return 1.0 + kMost; }},
      {"off a simple fraction", [](std::size_t) { return 1.0 + 0.37 * kMost; }},
      {"flipping between the extremes",
       [](std::size_t c) { return c % 2 ? 1 + kMost : 1 - kMost; }},
      {"sweeping", [](std::size_t c) { return 1.0 + kMost * std::sin(double(c) / 4.0); }},
  };
  for (const auto& schedule : schedules) {
    for (const double hz : {100.0, 1000.0, 5000.0, 7000.0, 8000.0}) {
      const double worst = worstDeviation(hz, schedule.ratioOf);
      EXPECT_LT(20.0 * std::log10(worst), -100.0) << schedule.name << ", " << hz << " Hz";
      std::printf("%s, %.0f Hz: worst deviation %.1f dB\n", schedule.name, hz,
                  20.0 * std::log10(worst));
    }
  }
}

// Input in pieces of any size, some waiting beyond what the outputs need, gives the same outputs;
// and so do outputs asked for in pieces that are made eight at a time, one at a time, or both.
TEST(SteeringResamplerTest, PieceSizesDoNotChangeTheOutput) {
  SteeringResampler exact;
  SteeringResampler pieces;
  std::vector<float> expected(kChunk);
  std::vector<float> output(kChunk);
  std::size_t fedExact = 0;
  std::size_t fedPieces = 0;
  for (std::size_t chunk = 0; chunk < 10; ++chunk) {
    const double ratio = 1.0 - 0.6 * kMost + 0.3 * kMost * double(chunk % 4);
    exact.setRatio(ratio);
    pieces.setRatio(ratio);
    for (std::size_t i = exact.inputNeeded(kChunk); i > 0; --i) {
      exact.inputSpace(1)[0] = float(toneAt(3000.0, double(fedExact++)));
      exact.appendInput(1);
    }
    while (pieces.inputNeeded(kChunk) > 0) {
      const auto space = pieces.inputSpace(441);
      for (float& sample : space) sample = float(toneAt(3000.0, double(fedPieces++)));
      pieces.appendInput(space.size());
    }
    ASSERT_EQ(exact.process(expected), kChunk);
    const std::size_t outputPieces[] = {5, 13, 1, 8, 29};
    for (std::size_t done = 0, piece = chunk; done < kChunk; ++piece) {
      const std::size_t size = std::min(outputPieces[piece % 5], kChunk - done);
      ASSERT_EQ(pieces.process(std::span(output).subspan(done, size)), size);
      done += size;
    }
    EXPECT_EQ(output, expected) << "chunk " << chunk;
  }
}

// Without enough input the stage makes what it can and carries on where it stopped.
TEST(SteeringResamplerTest, ShortInputGivesFewerOutputsAndNoneLost) {
  SteeringResampler whole;
  SteeringResampler halves;
  std::vector<float> expected(kChunk);
  std::vector<float> first(kChunk);
  std::vector<float> second(kChunk);
  const std::size_t needed = whole.inputNeeded(kChunk);
  std::vector<float> input(needed);
  for (std::size_t i = 0; i < needed; ++i) input[i] = float(toneAt(440.0, double(i)));
  std::copy(input.begin(), input.end(), whole.inputSpace(needed).begin());
  whole.appendInput(needed);
  ASSERT_EQ(whole.process(expected), kChunk);

  std::copy_n(input.begin(), needed / 2, halves.inputSpace(needed / 2).begin());
  halves.appendInput(needed / 2);
  const std::size_t made = halves.process(first);
  EXPECT_LT(made, kChunk);
  std::copy(input.begin() + std::ptrdiff_t(needed / 2), input.end(),
            halves.inputSpace(needed - needed / 2).begin());
  halves.appendInput(needed - needed / 2);
  ASSERT_EQ(halves.process(std::span(second).first(kChunk - made)), kChunk - made);
  std::copy_n(second.begin(), kChunk - made, first.begin() + std::ptrdiff_t(made));
  EXPECT_EQ(first, expected);
}

}  // namespace
}  // namespace vellumor
