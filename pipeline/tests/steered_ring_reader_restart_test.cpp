// A capture that restarts (its device reopened for a new output) loses the audio of the time it was
// closed. The mixer's reader must take that loss up where it happened, not carry it as a deficit.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "pipeline/steered_ring_reader.h"
#include "pipeline/tests/server_delivery.h"

namespace vellumor {
namespace {

using test::kRate;
using test::ServerDelivery;

constexpr double kTick = double(kChunkFrames) / kRate;
constexpr double kRestartAt = 10.0;
// Blocks up to one block late move the second-long mean fill by up to a quarter block around
// its target, and the band steering leaves alone is half the delivery's swing plus 2 ms.
constexpr double kFillTolerance = 0.025 * kRate;
// Each priming's target is rebased once on the fill it sees, which late blocks move a little.
constexpr double kTargetTolerance = 0.005 * kRate;

// A server's 20 ms blocks, up to a whole block late, from a capture that restarts at 10 s and is
// closed for `lost`: the side breaks there once, is primed again on the new run, and from then on
// never runs dry however late the blocks come, with its fill back at its target and that target
// where it was (a restart is not a late block that calls for more margin). Losses from
// under a block (less than the margin for late blocks) to three blocks (more than the whole fill).
TEST(SteeredRingReaderRestart, TakesTheLostAudioUpWhereTheCaptureRestarted) {
  for (const double lost : {0.010, 0.025, 0.040, 0.060}) {
    const auto ring = std::make_shared<AudioRingBuffer>(240000);
    SteeredRingReader reader(ring);
    ServerDelivery server(0.0, 0.020);
    server.restartAt(kRestartAt, lost);
    std::vector<float> chunk(kChunkFrames);
    int dryTicksLater = 0;
    double worstFillError = 0.0;
    std::int64_t targetBefore = 0;
    for (int tick = 0; tick < int(std::lround(40.0 / kTick)); ++tick) {
      const double time = double(tick) * kTick;
      server.deliverUntil(time, *ring);
      reader.take(chunk, time);
      if (time < kRestartAt) targetBefore = reader.targetFill();
      if (time < kRestartAt + lost + 0.3) continue;
      dryTicksLater += reader.running() ? 0 : 1;
      if (time < kRestartAt + 10.0) continue;
      worstFillError =
          std::max(worstFillError, std::fabs(reader.fill() - double(reader.targetFill())));
    }
    EXPECT_EQ(dryTicksLater, 0) << lost;
    EXPECT_LE(worstFillError, kFillTolerance) << lost;
    EXPECT_NEAR(double(reader.targetFill()), double(targetBefore), kTargetTolerance) << lost;
  }
}

}  // namespace
}  // namespace vellumor
