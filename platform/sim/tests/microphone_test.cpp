/*
 * Tests the simulated microphone: the permission answer, the cadence and content of tap blocks,
 * stopping, configuration changes and start failures. Most tests make an engine, let recordBlocks
 * install a tap that copies what arrives into a vector of Block, start the engine and move the
 * virtual clock. They then check the recorded times and samples, or the world's engine records,
 * which are indexed in order of creation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

// One tap call as it was seen. The samples of the first channel are copied, so they can be checked
// after the call has returned.
struct Block {
  Duration at;
  double hostSeconds;
  std::uint32_t frames;
  std::uint32_t channels;
  std::vector<float> channel0;
  const platform::Queue* queue;
};

// Installs a recording tap on `engine` with its own hardware format.
void recordBlocks(SimWorld& world, platform::AudioEngine& engine, std::vector<Block>& blocks) {
  const platform::AudioFormat format = engine.inputNode().outputFormat(0);
  // The block keeps references to `world` and `blocks`, so both must outlive the tap. Two engines
  // may record into the same vector.
  engine.inputNode().installTap(0, 4096, format, [&](const platform::PcmBuffer& buffer, auto time) {
    const float* channel = buffer.floatChannelData()[0];
    blocks.push_back(
        {world.now(), time.hostSeconds, buffer.frameLength(), buffer.format().channelCount(),
         std::vector<float>(channel, channel + buffer.frameLength()), world.currentQueue()});
  });
}

TEST(SimMicrophoneTest, PermissionIsAnsweredOnceAfterTheDelayOnAGlobalQueue) {
  for (const bool granted : {true, false}) {
    Scenario scenario;
    scenario.microphone.permissionGranted = granted;
    scenario.microphone.permissionDelay = 2s;
    SimWorld world{scenario};
    std::vector<bool> answers;
    world.platform().microphonePermission.requestAccess([&](bool answer) {
      answers.push_back(answer);
      EXPECT_EQ(world.now(), Duration(2s));
      // Together these two checks mean that the answer runs as an item of some queue, but not the
      // main one.
      EXPECT_NE(world.currentQueue(), world.platform().dispatch.mainQueue().get());
      EXPECT_NE(world.currentQueue(), nullptr);
    });
    // Runs well past the 2 s delay, so a second answer would be noticed.
    world.runFor(10s);
    EXPECT_EQ(answers, std::vector<bool>{granted});
    EXPECT_EQ(world.microphoneAccessRequests(), 1);
  }
}

struct CadenceCase {
  MicrophoneFormat format;
  std::uint32_t blockFrames;
  // Measured from the engine's start to the end of the second block: 2 * blockFrames / sampleRate,
  // so 2 * 4410 / 44100 s = 200 ms.
  Duration secondBlockDue;
};

class MicrophoneCadenceTest : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(MicrophoneCadenceTest, BlocksArriveAtTheDeviceRateInTheHardwareFormat) {
  const CadenceCase& c = GetParam();
  Scenario scenario;
  scenario.microphone.format = c.format;
  scenario.microphone.blockFrames = c.blockFrames;
  SimWorld world{scenario};
  auto engine = world.platform().audioEngines.makeEngine();
  const platform::AudioFormat hardware = engine->inputNode().outputFormat(0);
  EXPECT_EQ(hardware, platform::AudioFormat::standard(c.format.sampleRate, c.format.channels));
  std::vector<Block> blocks;
  recordBlocks(world, *engine, blocks);
  ASSERT_EQ(engine->start(), std::nullopt);
  world.runFor(1s);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].at, c.secondBlockDue);
  EXPECT_EQ(blocks[0].frames, c.blockFrames);
  EXPECT_EQ(blocks[0].channels, c.format.channels);
  // A block is delivered when its last frame has been captured but is stamped with its first, so
  // the first block is stamped 0 although it arrives one block length later.
  EXPECT_EQ(blocks[0].hostSeconds, 0.0);
  // The host time of the block's first frame, to the virtual clock's nanosecond.
  EXPECT_NEAR(blocks[1].hostSeconds, c.blockFrames / c.format.sampleRate, 1e-9);
  // The conversion drops a block that is unfinished at 1 s: 48000 / 4096 is 11.7, so 11 blocks
  // arrive.
  EXPECT_EQ(blocks.size(), std::size_t(c.format.sampleRate / c.blockFrames));
  EXPECT_NE(blocks[0].queue, nullptr);
  EXPECT_NE(blocks[0].queue, world.platform().dispatch.mainQueue().get());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MicrophoneCadenceTest,
    ::testing::Values(CadenceCase{{48000.0, 1}, 4096, 170666667ns},  // ceil(8192 / 48 kHz)
                      CadenceCase{{44100.0, 2}, 4410, 200ms}, CadenceCase{{16000.0, 1}, 160, 20ms},
                      CadenceCase{{96000.0, 2}, 512, 10666667ns}));

TEST(SimMicrophoneTest, TheToneIsOneContinuousSignalAcrossBlocksStopsAndEngines) {
  Scenario scenario;
  scenario.microphone.blockFrames = 480;
  scenario.microphone.signal = Signal::tone(1000.0, 0.5f);
  SimWorld world{scenario};
  std::vector<Block> blocks;
  auto first = world.platform().audioEngines.makeEngine();
  recordBlocks(world, *first, blocks);
  first->start();
  world.runFor(25ms);  // blocks due at 10 and 20 ms
  first->stop();
  world.runFor(20ms);
  auto second = world.platform().audioEngines.makeEngine();
  recordBlocks(world, *second, blocks);
  second->start();
  world.runFor(10ms);
  // Two blocks come from the first engine. The second starts at 45 ms and its block arrives at 55
  // ms, exactly where the run ends and therefore still included.
  ASSERT_EQ(blocks.size(), 3u);
  for (const Block& block : blocks) {
    // Turns the host time into a sample index counted from clock zero, for example 0.045 s into
    // 2160. The expected sine uses that index, so the signal must continue across blocks and
    // engines rather than restart with them.
    const double firstSample = block.hostSeconds * 48000.0;
    // A stride of 37 shares no factor with the tone's period of 48 samples, so the samples checked
    // fall at different phases.
    for (std::size_t i = 0; i < block.channel0.size(); i += 37) {
      const double expected =
          0.5 * std::sin(2 * std::numbers::pi * 1000.0 * (firstSample + double(i)) / 48000.0);
      EXPECT_NEAR(block.channel0[i], expected, 1e-5) << "block at " << block.at.count();
    }
  }
  EXPECT_DOUBLE_EQ(blocks[2].hostSeconds, 0.045);  // the second engine joins the device clock
}

TEST(SimMicrophoneTest, NoTapCallAfterStopOrRemoveTapReturns) {
  Scenario scenario;
  scenario.microphone.blockFrames = 480;
  SimWorld world{scenario};
  auto engine = world.platform().audioEngines.makeEngine();
  std::vector<Block> blocks;
  recordBlocks(world, *engine, blocks);
  engine->start();
  auto main = world.platform().dispatch.mainQueue();
  std::size_t atStop = 0;
  // Stopping from an item at 55 ms leaves 145 ms of the run in which a late block would show. The
  // blocks due at 10 to 50 ms make five.
  main->asyncAfter(55ms, [&] {
    engine->stop();
    atStop = blocks.size();
  });
  world.runFor(200ms);
  EXPECT_EQ(atStop, 5u);
  EXPECT_EQ(blocks.size(), atStop);

  engine->start();
  world.runFor(25ms);
  const std::size_t beforeRemove = blocks.size();
  // Two more blocks arrive without a new installTap, so the tap outlives a stop and restart.
  EXPECT_EQ(beforeRemove, atStop + 2);
  // The engine is still running here, so it is the removal alone that ends the calls.
  engine->inputNode().removeTap(0);
  engine->inputNode().removeTap(0);  // nothing to remove any more
  world.runFor(200ms);
  EXPECT_EQ(blocks.size(), beforeRemove);
  EXPECT_FALSE(world.engines().at(0).tapInstalled);
}

TEST(SimMicrophoneTest, ConfigurationChangesStopEnginesNotifyEachAndChangeTheFormatForNewOnes) {
  Scenario scenario;
  scenario.microphone.configurationChanges = {{1s, MicrophoneFormat{16000.0, 2}}, {2s, {}}};
  SimWorld world{scenario};
  const auto& platform = world.platform();
  auto running = platform.audioEngines.makeEngine();
  auto idle = platform.audioEngines.makeEngine();
  // Released before the first change, so the world must handle changes after one of its engines
  // has gone.
  auto released = platform.audioEngines.makeEngine();
  released.reset();
  std::vector<Block> blocks;
  recordBlocks(world, *running, blocks);
  running->start();
  std::vector<std::string> notified;
  for (const auto& [name, engine] : {std::pair{"running", running}, std::pair{"idle", idle}}) {
    // Each observer is tied to one engine, so the labels show which engine was notified. The label
    // is copied into the block, because the loop's variable is gone by the time it runs.
    platform.notifications.addObserver(
        platform::kAudioEngineConfigurationChangeNotification, engine.get(),
        platform.dispatch.mainQueue(), [&, label = std::string(name)] {
          notified.push_back(label + "@" + std::to_string(world.now().count() / 1000000) + "ms");
        });
  }
  world.runFor(1s);
  // runFor includes events due at exactly 1 s, so the change has already happened when this count
  // is taken, and the next 500 ms must add nothing.
  const std::size_t beforeChange = blocks.size();
  world.runFor(500ms);
  EXPECT_EQ(blocks.size(), beforeChange);  // the engine stopped itself
  EXPECT_EQ(notified, (std::vector<std::string>{"running@1000ms", "idle@1000ms"}));
  EXPECT_FALSE(world.engines().at(0).running);
  // The existing engine keeps reporting the format it began with; an engine made after the change
  // gets the new one.
  EXPECT_EQ(running->inputNode().outputFormat(0), platform::AudioFormat::standard(48000.0, 1));
  EXPECT_EQ(platform.audioEngines.makeEngine()->inputNode().outputFormat(0),
            platform::AudioFormat::standard(16000.0, 2));
  world.runFor(1s);
  EXPECT_EQ(notified.size(), 4u);  // the change without a format notifies too
}

TEST(SimMicrophoneTest, StartFailuresHitTheChosenEngineOnly) {
  Scenario scenario;
  // The key is the engine's index in order of creation, from 0, so 1 picks the second engine.
  scenario.microphone.startFailures = {{1, {"com.example.audio", -10868, "engine refused"}}};
  SimWorld world{scenario};
  auto first = world.platform().audioEngines.makeEngine();
  auto second = world.platform().audioEngines.makeEngine();
  EXPECT_EQ(first->start(), std::nullopt);
  const auto error = second->start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -10868);
  EXPECT_EQ(error->description, "engine refused");
  EXPECT_FALSE(world.engines().at(1).running);
  // A failed start still counts as a call, even though the engine is not running.
  EXPECT_EQ(world.engines().at(1).startCalls, 1);
}

TEST(SimMicrophoneTest, AZeroChannelInputDeliversNothing) {
  Scenario scenario;
  scenario.microphone.format.channels = 0;
  SimWorld world{scenario};
  auto engine = world.platform().audioEngines.makeEngine();
  EXPECT_EQ(engine->inputNode().outputFormat(0).channelCount(), 0u);
  // The tap fails the test if it is called at all. Starting the engine must still succeed, so the
  // lack of blocks comes from the format and not from an error.
  engine->inputNode().installTap(0, 4096, engine->inputNode().outputFormat(0),
                                 [](const platform::PcmBuffer&, platform::AudioTime) { FAIL(); });
  EXPECT_EQ(engine->start(), std::nullopt);
  world.runFor(1s);
  EXPECT_EQ(world.engines().at(0).blocksDelivered, 0u);
}

}  // namespace
}  // namespace vellumor::sim
