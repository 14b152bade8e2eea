// The tick and its output step in steady state allocate nothing: no buffer, no closure, no report
// line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "pipeline/tests/allocation_counter.h"
#include "pipeline/tests/counting_process.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

using test::AllocationScope;

// The simulated platform with the output counted; its dispatch runs a sync block inline.
class CountedWorld {
 public:
  explicit CountedWorld(const RecordingOptions& options = {})
      : platform_(test::withProcess(world_.platform(), output)),
        recorder(Recorder::make(platform_, options)) {}

  test::CountingProcess output;

 private:
  sim::SimWorld world_{sim::Scenario{}};
  const platform::Platform platform_;

 public:
  const std::shared_ptr<Recorder> recorder;
};

std::vector<float> tone(double cyclesPerSample, float amplitude) {
  std::vector<float> samples(960);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * cyclesPerSample * double(i)));
  }
  return samples;
}

TEST(AllocationScopeTest, CountsTheAllocationsOfThisThread) {
  AllocationScope scope;
  auto one = std::make_unique<int>(1);
  std::vector<float> two(100);
  EXPECT_EQ(scope.allocations(), 2u);
}

// Ten seconds of chunks after the first second, report ticks included.
TEST(EncoderAllocationTest, SteadyStateChunksAllocateNothing) {
  constexpr int kWarmUpChunks = 50;
  constexpr int kSteadyChunks = 500;
  CountedWorld world;
  auto chunk = platform::PcmBuffer::create(platform::AudioFormat::standard(48000, 2), 960);
  chunk->setFrameLength(960);
  const auto left = tone(1.0 / 48.0, 0.5f);
  std::copy(left.begin(), left.end(), chunk->floatChannelData()[0]);
  std::fill_n(chunk->floatChannelData()[1], 960, 0.25f);

  // An item of the timer queue, counting chunks as the tick does. A std::function holds a closure
  // of two references without allocating, so the sync itself is counted too.
  Recorder& recorder = *world.recorder;
  const platform::PcmBuffer& mixed = *chunk;
  const auto encode = [&recorder, &mixed] {
    recorder.timerQueue->sync([&recorder, &mixed] {
      ++recorder.chunkCounter;
      recorder.streamBufferToStdout(mixed);
    });
  };
  for (int c = 0; c < kWarmUpChunks; ++c) encode();
  AllocationScope scope;
  for (int c = 0; c < kSteadyChunks; ++c) encode();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(world.output.bytes, std::size_t(kWarmUpChunks + kSteadyChunks) * 1280);
  EXPECT_EQ(world.output.lines, 2u * (kWarmUpChunks + kSteadyChunks) / 50);
}

// Ten seconds of whole ticks after the first second, both sides primed and steered: ring reads,
// levels, gate (or echo canceller), mixing, encoding and every report line, a backlog drop's
// warning included.
class TickAllocationTest : public testing::TestWithParam<bool> {};

TEST_P(TickAllocationTest, SteadyStateTicksAllocateNothing) {
  constexpr int kWarmUpTicks = 50;
  constexpr int kSteadyTicks = 500;
  constexpr int kStallCatchUpTick = 200;  // the system side delivers a stall's backlog at once
  const bool echoCancel = GetParam();
  CountedWorld world({.echoCancellation = echoCancel});
  Recorder& recorder = *world.recorder;
  recorder.isRecording = true;
  const auto system = tone(440.0 / 48000.0, 0.5f);
  const auto mic = tone(300.0 / 48000.0, 0.3f);
  const auto tick = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) recorder.systemAudioBuffer->write(system, 960);
    recorder.micAudioBuffer->write(mic, 960);
    recorder.timerQueue->sync([&] { recorder.processAudioChunk(); });
  };

  for (int t = 0; t < kWarmUpTicks; ++t) tick(1);
  ASSERT_TRUE(recorder.systemReader.running() && recorder.micReader.running());
  const std::size_t linesBefore = world.output.lines;
  AllocationScope scope;
  for (int t = 0; t < kSteadyTicks; ++t) tick(t == kStallCatchUpTick ? 9 : 1);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(world.output.warnings, 1u);
  // Three mixer lines (and the canceller's) and two encoder lines a second, and the warning.
  const std::size_t linesPerSecond = echoCancel ? 6 : 5;
  EXPECT_EQ(world.output.lines - linesBefore, linesPerSecond * kSteadyTicks / 50 + 1);
  EXPECT_EQ(world.output.bytes, std::size_t(kWarmUpTicks + kSteadyTicks) * 1280);
}

INSTANTIATE_TEST_SUITE_P(GateOrEchoCanceller, TickAllocationTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "EchoCancelled" : "Gated";
                         });

}  // namespace
}  // namespace vellumor
