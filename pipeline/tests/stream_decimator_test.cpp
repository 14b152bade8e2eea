#include "pipeline/stream_decimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "pipeline/third_rate_decimator.h"

namespace vellumor {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kCallbackSamples = 441;  // not a multiple of 3: pieces split output triples
constexpr std::size_t kGroupDelay = 76;        // input samples
constexpr std::size_t kSettledOutputs = 60;    // past the first filter span of silent history

std::vector<float> tone(double hz, double amplitude, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
  }
  return samples;
}

// Feeds `input` in pieces of the given sizes (cycled) and returns everything that came out.
std::vector<float> decimateInPieces(const std::vector<float>& input,
                                    const std::vector<std::size_t>& pieceSizes) {
  ThirdRateDecimator decimator;
  std::vector<float> output(input.size() / 3);
  std::size_t consumed = 0, produced = 0;
  for (std::size_t piece = 0; consumed < input.size(); ++piece) {
    const std::size_t size =
        std::min(pieceSizes[piece % pieceSizes.size()], input.size() - consumed);
    const std::span<const float> in(input.data() + consumed, size);
    EXPECT_EQ(decimator.outputSamples(size), (consumed + size) / 3 - produced);
    produced += decimator.process(in, std::span(output).subspan(produced));
    consumed += size;
  }
  EXPECT_EQ(produced, output.size());
  return output;
}

// Passband: each settled output is the input tone delayed by the group delay times one gain (the
// filter is linear-phase), and the gains from 20 Hz to 7 kHz differ by at most 0.05 dB.
TEST(ThirdRateDecimatorTest, PassbandTonesComeOutDelayedWithAtMostFiveHundredthsOfADbRipple) {
  constexpr double kAmplitude = 0.5;
  double lowest = INFINITY, highest = 0;
  for (const double hz :
       {20.0, 100.0, 440.0, 1000.0, 2500.0, 4000.0, 5500.0, 6300.0, 6800.0, 6950.0, 7000.0}) {
    const auto output = decimateInPieces(tone(hz, kAmplitude, 4800), {kCallbackSamples});
    std::vector<double> delayed(output.size());
    double along = 0, norm = 0;
    for (std::size_t m = kSettledOutputs; m < output.size(); ++m) {
      const double t = double(3 * m + 2) - double(kGroupDelay);
      delayed[m] = kAmplitude * std::sin(2.0 * std::numbers::pi * hz * t / kRate);
      along += output[m] * delayed[m];
      norm += delayed[m] * delayed[m];
    }
    const double gain = along / norm;
    double residual = 0;
    for (std::size_t m = kSettledOutputs; m < output.size(); ++m) {
      residual = std::max(residual, std::abs(output[m] - gain * delayed[m]));
    }
    EXPECT_LE(residual, 1e-5 * kAmplitude) << hz << " Hz";  // neither phase error nor aliases
    lowest = std::min(lowest, gain);
    highest = std::max(highest, gain);
  }
  EXPECT_LE(20.0 * std::log10(highest / lowest), 0.05);
}

// Stopband: whatever would fold onto 0-7.5 kHz at 16 kHz (8.5 kHz up to the input's Nyquist
// frequency) comes out at least 100 dB below the tone.
TEST(ThirdRateDecimatorTest, TonesFrom8500HzUpAreRejectedByAtLeast100Db) {
  for (double hz = 8500; hz <= 23900; hz += 500) {
    const auto output = decimateInPieces(tone(hz, 1.0, 4800), {kCallbackSamples});
    double energy = 0;
    for (std::size_t m = kSettledOutputs; m < output.size(); ++m) energy += output[m] * output[m];
    const double rms = std::sqrt(energy / double(output.size() - kSettledOutputs));
    EXPECT_LE(20.0 * std::log10(rms / std::sqrt(0.5)), -100.0) << hz << " Hz";
  }
}

TEST(ThirdRateDecimatorTest, PiecesOfAnySizeGiveTheOnePieceOutputExactly) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> input(30000);
  std::generate(input.begin(), input.end(), [&] { return noise(random); });
  const auto whole = decimateInPieces(input, {input.size()});
  for (const std::vector<std::size_t>& pieces : std::vector<std::vector<std::size_t>>{
           {960}, {1}, {2, 7, 1}, {961, 959}, {4096}, {441, 0, 3}}) {
    EXPECT_EQ(decimateInPieces(input, pieces), whole) << "first piece " << pieces.front();
  }
}

std::unique_ptr<platform::PcmBuffer> chunkOf(float left, float right, std::uint32_t frames = 960) {
  auto chunk = platform::PcmBuffer::create(platform::AudioFormat::standard(kRate, 2), frames);
  chunk->setFrameLength(frames);
  std::fill_n(chunk->floatChannelData()[0], frames, left);
  std::fill_n(chunk->floatChannelData()[1], frames, right);
  return chunk;
}

TEST(StreamDecimatorTest, EveryChunkGives320InterleavedFramesFromTheFirst) {
  StreamDecimator decimator;
  const auto chunk = chunkOf(0.25f, -0.5f);
  for (int c = 0; c < 3; ++c) {
    const auto samples = decimator.process(*chunk);
    ASSERT_EQ(samples.size(), 640u) << "chunk " << c;
    if (c == 2) {  // settled: a constant comes through at unity gain, left then right
      EXPECT_EQ(samples[0], 8192);
      EXPECT_EQ(samples[1], -16384);
    }
  }
}

TEST(StreamDecimatorTest, ChunksInAnotherFormatAreNotUsed) {
  StreamDecimator decimator;
  for (const auto& format :
       {platform::AudioFormat::standard(44100, 2), platform::AudioFormat::standard(kRate, 1),
        platform::AudioFormat(platform::SampleType::float32, kRate, 2, true),
        platform::AudioFormat(platform::SampleType::int16, kRate, 2, false)}) {
    const auto chunk = platform::PcmBuffer::create(format, 960);
    chunk->setFrameLength(960);
    EXPECT_TRUE(decimator.process(*chunk).empty()) << format.description();
  }
}

// Values a mixed chunk can carry that do not fit 16 bits, once the filter has settled on them:
// beyond full scale clips, NaN and infinities (whose filter sums are NaN) become silence.
TEST(StreamDecimatorTest, OutOfRangeAndNonFiniteSamplesBecomeDefinedValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {4.0f, 32767},
      {-4.0f, -32768},
      {inf, 0},
      {-inf, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    StreamDecimator decimator;
    const auto chunk = chunkOf(c.in, 0.0f);
    decimator.process(*chunk);
    const auto samples = decimator.process(*chunk);
    EXPECT_EQ(samples[0], c.out) << c.in;
    EXPECT_EQ(samples[1], 0) << c.in;
  }
}

// A single NaN silences the outputs whose filter span holds it and none after.
TEST(StreamDecimatorTest, ANaNSampleSilencesOnlyTheFilterSpanAroundIt) {
  StreamDecimator decimator;
  const auto chunk = chunkOf(0.5f, 0.5f);
  decimator.process(*chunk);
  chunk->floatChannelData()[0][480] = std::numeric_limits<float>::quiet_NaN();
  const auto samples = decimator.process(*chunk);
  for (std::size_t f = 0; f < 320; ++f) {
    // Output f sums window samples 3f .. 3f + 152, and sample 480 is window sample 480 + 150.
    const bool reached = 3 * f <= 630 && 630 <= 3 * f + 152;
    EXPECT_EQ(samples[2 * f], reached ? 0 : 16384) << "frame " << f;
    EXPECT_EQ(samples[2 * f + 1], 16384) << "frame " << f;
  }
}

}  // namespace
}  // namespace vellumor
