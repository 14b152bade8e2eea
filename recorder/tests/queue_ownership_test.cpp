#include <gtest/gtest.h>

#include <memory>

#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

// The engine and the observer belong to the main queue: rebuilding them from the ring queue, or
// from no queue at all, stops the process and names the owner.
TEST(QueueOwnershipDeathTest, MainQueueStateTouchedFromElsewhereStopsTheProcess) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds compile the check away";
#endif
  sim::SimWorld world{sim::Scenario{}};
  const auto recorder = Recorder::make(world.platform());
  EXPECT_DEATH(
      {
        recorder->bufferQueue->async([&] { recorder->recreateAudioEngine(); });
        world.runUntilIdle();
      },
      "runs off queue 'main'");
  EXPECT_DEATH(recorder->recreateAudioEngine(), "runs off queue 'main'");

  // From its own queue the same work passes the check.
  world.platform().dispatch.mainQueue()->async([&] { recorder->recreateAudioEngine(); });
  world.runUntilIdle();
  EXPECT_EQ(world.engines().size(), 2u);
}

}  // namespace
}  // namespace vellumor
