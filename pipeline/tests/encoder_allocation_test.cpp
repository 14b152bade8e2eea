// The output step in steady state allocates nothing: no buffer, no closure, no report line.

#include <gtest/gtest.h>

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

using testing_support::AllocationScope;

// The expected count is exact: one allocation for the int and one for the vector's storage of 100
// floats. It shows that the counter sees both, so a zero in the next test means something.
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
  sim::SimWorld world{sim::Scenario{}};
  testing_support::CountingProcess output;
  const platform::Platform platform = testing_support::withProcess(world.platform(), output);
  const auto recorder = Recorder::make(platform);
  auto chunk = platform::PcmBuffer::create(platform::AudioFormat::standard(48000, 2), 960);
  chunk->setFrameLength(960);
  for (std::uint32_t f = 0; f < 960; ++f) {
    // The phase advances by 1/48 of a turn per frame, so the 960 frames hold exactly 20 periods
    // and the chunk can be repeated without a jump.
    chunk->floatChannelData()[0][f] = 0.5f * float(std::sin(2 * std::numbers::pi * f / 48.0));
    chunk->floatChannelData()[1][f] = 0.25f;
  }

  for (int c = 0; c < kWarmUpChunks; ++c) {
    // The encoder is called directly, without a tick, so the loop sets the counter that report
    // ticks depend on.
    recorder->chunkCounter = c;
    recorder->streamBufferToStdout(*chunk);
  }
  AllocationScope scope;
  for (int c = kWarmUpChunks; c < kWarmUpChunks + kSteadyChunks; ++c) {
    recorder->chunkCounter = c;
    recorder->streamBufferToStdout(*chunk);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(output.bytes, std::size_t(kWarmUpChunks + kSteadyChunks) * 1280);
  // With 550 chunks this is 22: two lines at each counter 0, 50, up to 500.
  EXPECT_EQ(output.lines, 2u * (kWarmUpChunks + kSteadyChunks) / 50);
}

}  // namespace
}  // namespace vellumor
