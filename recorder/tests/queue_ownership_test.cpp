#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

// A recorder in the simulated world; the checks exist only where assertions are compiled in.
class QueueOwnershipDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds compile the check away";
#endif
  }

  sim::SimWorld world{sim::Scenario{}};
  const std::shared_ptr<Recorder> recorder = Recorder::make(world.platform());
};

// The engine and the observer belong to the main queue: rebuilding them from the ring queue, or
// from no queue at all, stops the process and names the owner.
TEST_F(QueueOwnershipDeathTest, MainQueueStateTouchedFromElsewhereStopsTheProcess) {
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

// The mixer's state belongs to the timer queue: a tick or an encode run from another queue, or
// from none, stops the process and names the owner.
TEST_F(QueueOwnershipDeathTest, TimerQueueStateTouchedFromElsewhereStopsTheProcess) {
  recorder->isRecording = true;
  const auto chunk = platform::PcmBuffer::create(platform::AudioFormat::standard(48000, 2), 960);
  const std::function<void()> operations[] = {
      [&] { recorder->processAudioChunk(); },
      [&] { recorder->streamBufferToStdout(*chunk); },
  };
  for (const auto& operation : operations) {
    EXPECT_DEATH(operation(), "runs off queue 'audio.timer'");
    EXPECT_DEATH(world.platform().dispatch.mainQueue()->sync(operation),
                 "runs off queue 'audio.timer'");
    recorder->timerQueue->sync(operation);
  }
  EXPECT_EQ(recorder->chunkCounter, 1);
}

}  // namespace
}  // namespace vellumor
