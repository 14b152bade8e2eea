// The echo canceller's pieces and the stage the tick runs, on speech from two synthetic talkers
// with the echo made by the simulated room: echo reduction where the far side talks alone, the
// near talker kept during double talk and untouched alone, the echo's delay found and followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "pipeline/echo_cancel_stage.h"
#include "pipeline/echo_delay_estimator.h"
#include "pipeline/fft.h"
#include "pipeline/fractional_delay.h"
#include "pipeline/sample_delay_line.h"
#include "pipeline/tests/allocation_counter.h"
#include "pipeline/third_rate_decimator.h"
#include "platform/sim/echo_path.h"
#include "testing/speech_levels.h"
#include "testing/synthetic_speech.h"
#include "testing/talkers_test.h"

namespace vellumor {
namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kChunk = std::size_t(kChunkFrames);
constexpr float kLoudRms = 0.001f;

using Samples = std::vector<float>;
using test::decibels;
using test::framesKept;
using test::FramesKept;
using test::meanSquare;
using test::talkOver;

// What the microphone hears of `played` through the simulated room.
Samples echoOf(const Samples& played, const sim::EchoPath& path) {
  const sim::Signal speaker = sim::Signal::fromSamples(played);
  const sim::SpeakerEcho echo(path, speaker, double(kRate), 0.0);
  Samples heard(played.size(), 0.0f);
  // The speaker's signal loops: the echo of its start is taken from silence instead.
  for (std::size_t at = 0; at < heard.size(); at += kChunk) {
    echo.addTo(std::span(heard).subspan(at, std::min(kChunk, heard.size() - at)), std::int64_t(at),
               double(kRate), 0.0);
  }
  return heard;
}

Samples plus(const Samples& a, const Samples& b, float bScale = 1.0f) {
  Samples sum(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) sum[i] = a[i] + bScale * b[i];
  return sum;
}

// The microphone through a fresh stage, chunk by chunk, with `reference` as the speakers' signal.
Samples cancel(const Samples& reference, const Samples& mic, EchoCancelStage& stage) {
  Samples out(mic);
  for (std::size_t at = 0; at + kChunk <= out.size(); at += kChunk) {
    stage.process(std::span(reference).subspan(at, kChunk), std::span(out).subspan(at, kChunk));
  }
  return out;
}

Samples cancel(const Samples& reference, const Samples& mic) {
  EchoCancelStage stage(kLoudRms);
  return cancel(reference, mic, stage);
}

// Echo over output energy in [from, to) seconds.
double echoReduction(const Samples& echo, const Samples& out, double from, double to) {
  return decibels(meanSquare(echo, kRate, from, to) / meanSquare(out, kRate, from, to));
}

// How much later than the microphone the stage's output comes: the lag of the best match of a
// near talker alone.
std::size_t stageLatency() {
  static const std::size_t latency = [] {
    const Samples near = talkOver(test::nearTalker(), 3.0);
    const Samples out = cancel(Samples(near.size(), 0.0f), near);
    std::size_t best = 0;
    double bestSum = 0.0;
    for (std::size_t lag = 0; lag < kChunk; ++lag) {
      double sum = 0.0;
      for (std::size_t i = kRate; i < 2 * kRate; ++i) sum += double(near[i]) * out[i + lag];
      if (sum > bestSum) {
        bestSum = sum;
        best = lag;
      }
    }
    return best;
  }();
  return latency;
}

using EchoCancelTest = test::TalkersTest;

TEST(FftTest, MatchesTheDefinitionAndInvertsScaledBySize) {
  constexpr std::size_t kSize = 16;
  std::vector<std::complex<float>> data(kSize);
  for (std::size_t n = 0; n < kSize; ++n) data[n] = {float(n % 5) - 2.0f, float(n % 3)};
  const auto input = data;
  Fft fft(kSize);
  fft.forward(data);
  for (std::size_t k = 0; k < kSize; ++k) {
    std::complex<double> expected;
    for (std::size_t n = 0; n < kSize; ++n) {
      expected += std::complex<double>(input[n]) *
                  std::polar(1.0, -2.0 * std::numbers::pi * double(k * n) / double(kSize));
    }
    EXPECT_NEAR(data[k].real(), expected.real(), 1e-4) << k;
    EXPECT_NEAR(data[k].imag(), expected.imag(), 1e-4) << k;
  }
  fft.inverse(data);
  for (std::size_t n = 0; n < kSize; ++n) {
    EXPECT_NEAR(data[n].real() / float(kSize), input[n].real(), 1e-5f);
    EXPECT_NEAR(data[n].imag() / float(kSize), input[n].imag(), 1e-5f);
  }
}

TEST(SampleDelayLineTest, DelaysAndChangesItsDelayWithoutLosingHistory) {
  SampleDelayLine line(4);
  std::vector<float> out(3);
  line.setDelay(2);
  line.process(std::vector<float>{1, 2, 3}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 1}));
  line.process(std::vector<float>{4, 5, 6}, out);
  EXPECT_EQ(out, (std::vector<float>{2, 3, 4}));
  line.setDelay(4);  // longer: the samples already passed are not repeated past the capacity
  line.process(std::vector<float>{7, 8, 9}, out);
  EXPECT_EQ(out, (std::vector<float>{3, 4, 5}));
  line.setDelay(99);
  EXPECT_EQ(line.delay(), 4u);
}

// A sine delayed by a fraction of a sample, at frequencies across the band the canceller uses,
// against the same sine computed that much later.
TEST(FractionalDelayTest, DelaysSinesByTheFractionAcrossTheBand) {
  constexpr double kLowRate = 16000.0;
  for (const double fraction : {0.0, 0.25, 0.5, 0.9}) {
    for (const double hz : {100.0, 1000.0, 4000.0, 6000.0}) {
      SCOPED_TRACE(testing::Message() << fraction << " of a sample, " << hz << " Hz");
      const auto sine = [&](double at) {
        return float(std::sin(2.0 * std::numbers::pi * hz * at / kLowRate));
      };
      Samples in(2000);
      for (std::size_t n = 0; n < in.size(); ++n) in[n] = sine(double(n));
      FractionalDelay delay;
      delay.setFraction(fraction);
      Samples out(in.size());
      delay.process(in, out);
      double error = 0.0;
      for (std::size_t n = 100; n < out.size(); ++n) {
        const double expected = sine(double(n) - double(FractionalDelay::kWholeDelay) - fraction);
        error = std::max(error, std::fabs(double(out[n]) - expected));
      }
      EXPECT_LT(error, hz <= 4000.0 ? 0.003 : 0.03);  // -50 dB, and -30 dB near the band's edge
    }
  }
}

// The estimator works at the canceller's rate, 16000 Hz.
Samples atLowRate(const Samples& samples) {
  ThirdRateDecimator decimator;
  Samples out(decimator.outputSamples(samples.size()));
  decimator.process(samples, out);
  return out;
}

TEST_F(EchoCancelTest, DelayEstimateFindsTheEchoWithinTwoMilliseconds) {
  const Samples far = talkOver(test::farTalker(), 4.0);
  for (const double delayMs : {0.0, 40.0, 150.0, 300.0, 490.0}) {
    SCOPED_TRACE(delayMs);
    const Samples mic = echoOf(far, {delayMs, -6.0, 100.0});
    EchoDelayEstimator estimator(16384, 8000, 160);
    estimator.push(atLowRate(mic), atLowRate(far));
    const auto estimate = estimator.estimate();
    ASSERT_TRUE(estimate.has_value());
    EXPECT_NEAR(double(*estimate) / 16.0, delayMs, 2.0);
  }
}

TEST_F(EchoCancelTest, DelayEstimateFindsAnEchoAheadOfItsReference) {
  // The reference comes 10 ms after its echo: the speakers' signal as the process sees it runs
  // late against the microphone.
  const Samples far = talkOver(test::farTalker(), 4.0);
  const Samples lateReference = echoOf(far, {10.0, 0.0, 0.0});
  EchoDelayEstimator estimator(16384, 8000, 320);
  estimator.push(atLowRate(far), atLowRate(lateReference));
  const auto estimate = estimator.estimate();
  ASSERT_TRUE(estimate.has_value());
  EXPECT_NEAR(double(*estimate) / 16.0, -10.0, 2.0);
}

TEST_F(EchoCancelTest, DelayEstimateGivesNothingWithoutAnEcho) {
  const Samples far = talkOver(test::farTalker(), 2.0);
  const Samples near = talkOver(test::nearTalker(), 2.0);
  EchoDelayEstimator estimator(16384, 8000, 160);
  estimator.push(atLowRate(near), Samples(atLowRate(far).size(), 0.0f));
  EXPECT_FALSE(estimator.estimate().has_value()) << "silent reference";
  estimator.push(atLowRate(near), atLowRate(far));
  EXPECT_FALSE(estimator.estimate().has_value()) << "unrelated talkers";
  // An echo beyond the searched lags is not reported at the nearest one.
  const Samples far4 = talkOver(test::farTalker(), 4.0);
  estimator.push(atLowRate(echoOf(far4, {600.0, -6.0, 0.0})), atLowRate(far4));
  EXPECT_FALSE(estimator.estimate().has_value()) << "echo too late";
}

// The far talker alone, heard through the default room (40 ms, -6 dB, 100 ms tail).
TEST_F(EchoCancelTest, FarTalkerAloneIsReducedQuicklyAndDeeply) {
  const Samples far = talkOver(test::farTalker(), 12.0);
  const Samples echo = echoOf(far, {});
  EchoCancelStage stage(kLoudRms);
  const Samples out = cancel(far, echo, stage);
  EXPECT_GE(echoReduction(echo, out, 2.0, 3.0), 10.0);
  EXPECT_GE(echoReduction(echo, out, 7.0, 8.0), 20.0);
  EXPECT_GE(echoReduction(echo, out, 9.0, 12.0), 25.0);
  EXPECT_NEAR(double(stage.delaySamples()) / 16.0, 40.0, 2.0);
}

TEST_F(EchoCancelTest, EveryDelayUpToThreeHundredMillisecondsIsCancelled) {
  const Samples far = talkOver(test::farTalker(), 10.0);
  for (const double delayMs : {0.0, 150.0, 300.0}) {
    SCOPED_TRACE(delayMs);
    const Samples echo = echoOf(far, {delayMs, -6.0, 100.0});
    EchoCancelStage stage(kLoudRms);
    const Samples out = cancel(far, echo, stage);
    EXPECT_GE(echoReduction(echo, out, 7.0, 10.0), 20.0);
    EXPECT_NEAR(double(stage.delaySamples()) / 16.0, delayMs, 2.0);
  }
}

// The speakers' signal reaches the tool 10 ms after its echo reaches the microphone: the
// microphone's lookahead keeps the reference ahead of the echo all the same.
TEST_F(EchoCancelTest, AnEchoAheadOfItsReferenceIsCancelled) {
  const Samples far = talkOver(test::farTalker(), 10.0);
  const Samples lateReference = echoOf(far, {10.0, 0.0, 0.0});
  const Samples echo = echoOf(far, {0.0, -6.0, 100.0});
  EchoCancelStage stage(kLoudRms);
  const Samples out = cancel(lateReference, echo, stage);
  EXPECT_GE(echoReduction(echo, out, 7.0, 10.0), 20.0);
  EXPECT_NEAR(double(stage.delaySamples()) / 16.0, -10.0, 2.0);
}

// Double talk from 10 s on. The canceller's output is split into what it made of the near talker
// and of the echo by running it on echo + near and echo - near: half the difference is the near
// talker as it came through, half the sum the residual echo.
TEST_F(EchoCancelTest, DoubleTalkKeepsTheNearTalker) {
  const Samples far = talkOver(test::farTalker(), 20.0);
  const Samples echo = echoOf(far, {});
  const double echoRms = std::sqrt(meanSquare(echo, kRate, 2.0, 10.0));
  const Samples nearSpeech = talkOver(test::nearTalker(), 20.0, 1.0f, 10.0);
  const double nearRms = std::sqrt(meanSquare(nearSpeech, kRate, 10.0, 20.0));
  const std::size_t shift = stageLatency();
  for (const double relativeDb : {0.0, -6.0}) {
    SCOPED_TRACE(relativeDb);
    const auto scale = float(echoRms / nearRms * std::pow(10.0, relativeDb / 20.0));
    const Samples near = talkOver(test::nearTalker(), 20.0, scale, 10.0);
    const Samples withNear = cancel(far, plus(echo, near));
    const Samples againstNear = cancel(far, plus(echo, near, -1.0f));
    Samples nearOut(near.size());
    Samples residual(near.size());
    for (std::size_t i = 0; i < near.size(); ++i) {
      nearOut[i] = 0.5f * (withNear[i] - againstNear[i]);
      residual[i] = 0.5f * (withNear[i] + againstNear[i]);
    }
    const double from = 10.5;
    const double to = 19.5;
    EXPECT_NEAR(
        decibels(meanSquare(nearOut, kRate, from, to, shift) / meanSquare(near, kRate, from, to)),
        0.0, 2.0);
    EXPECT_GE(decibels(meanSquare(nearOut, kRate, from, to, shift) /
                       meanSquare(residual, kRate, from, to, shift)),
              15.0);
    const FramesKept frames = framesKept(nearOut, near, kRate, from, to, shift);
    EXPECT_GE(double(frames.kept), 0.9 * frames.spoken) << frames.kept << " of " << frames.spoken;
  }
}

TEST_F(EchoCancelTest, NearTalkerAloneKeepsHisLevelAndComesWithinOneTick) {
  const Samples near = talkOver(test::nearTalker(), 8.0);
  const Samples out = cancel(Samples(near.size(), 0.0f), near);
  const std::size_t shift = stageLatency();
  EXPECT_LT(shift, kChunk);
  EXPECT_NEAR(decibels(meanSquare(out, kRate, 1.0, 7.0, shift) / meanSquare(near, kRate, 1.0, 7.0)),
              0.0, 0.5);
}

TEST_F(EchoCancelTest, FollowsADelayJumpWithinThreeSeconds) {
  const Samples far = talkOver(test::farTalker(), 16.0);
  const Samples before = echoOf(far, {40.0, -6.0, 100.0});
  const Samples after = echoOf(far, {150.0, -6.0, 100.0});
  Samples echo(before);
  std::copy(after.begin() + 8 * kRate, after.end(), echo.begin() + 8 * kRate);
  EchoCancelStage stage(kLoudRms);
  const Samples out = cancel(far, echo, stage);
  EXPECT_GE(echoReduction(echo, out, 10.5, 11.0), 10.0);
  EXPECT_GE(echoReduction(echo, out, 14.0, 16.0), 20.0);
  EXPECT_NEAR(double(stage.delaySamples()) / 16.0, 150.0, 2.0);
}

// A reference with nothing to learn from (silence) or too little (one tone) must not turn the
// filter into noise: the microphone comes through no louder than it went in.
TEST_F(EchoCancelTest, SilentOrPureToneReferenceDoesNotDiverge) {
  const Samples near = talkOver(test::nearTalker(), 10.0);
  Samples tone(near.size());
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / kRate));
  }
  const Samples toneEcho = echoOf(tone, {});
  for (const bool toneOn : {false, true}) {
    SCOPED_TRACE(toneOn);
    const Samples reference = toneOn ? tone : Samples(near.size(), 0.0f);
    const Samples mic = toneOn ? plus(near, toneEcho) : near;
    const Samples out = cancel(reference, mic);
    for (double t = 1.0; t < 10.0; t += 1.0) {
      EXPECT_LE(decibels(meanSquare(out, kRate, t, t + 1.0) / meanSquare(mic, kRate, t, t + 1.0)),
                1.0)
          << t;
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); }));
  }
}

TEST_F(EchoCancelTest, ATickAllocatesNothing) {
  const Samples far = talkOver(test::farTalker(), 3.0);
  const Samples mic = plus(echoOf(far, {}), talkOver(test::nearTalker(), 3.0, 0.3f));
  EchoCancelStage stage(kLoudRms);
  Samples chunk(kChunk);
  test::AllocationScope scope;
  for (std::size_t at = 0; at + kChunk <= far.size(); at += kChunk) {
    std::copy_n(mic.begin() + std::ptrdiff_t(at), kChunk, chunk.begin());
    stage.process(std::span(far).subspan(at, kChunk), chunk);
  }
  stage.takeReport();
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace vellumor
