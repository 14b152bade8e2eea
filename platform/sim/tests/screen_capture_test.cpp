/*
 * Follows a simulated screen capture from the content query through start and buffer delivery to
 * the stop, with delays and errors injected by the Scenario. CaptureRig owns the world, the stream
 * and the output; its start method registers the output for audio on a global queue and then
 * requests capture. As the world advances, RecordingOutput notes when and where buffers arrive and
 * what they hold, while the rig collects completions as strings. Tests compare these records with
 * times worked out from the frame count and the 48 kHz rate.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor::sim {
namespace {

using platform::Duration;

// Injected wherever a test needs a failure, and recognised later by its code or description.
const platform::Error kRefused{"com.example.capture", -3801, "The user declined"};

// Records what the stream hands it, where and when.
class RecordingOutput : public platform::StreamOutput {
 public:
  explicit RecordingOutput(SimWorld& world) : world_(world) {}
  void didOutputSampleBuffer(platform::CaptureStream&, const platform::SampleBuffer& buffer,
                             platform::StreamOutputType type) override {
    EXPECT_EQ(type, platform::StreamOutputType::audio);
    // Times and queues gather an entry per buffer, whereas the fields set below describe only the
    // latest buffer.
    times.push_back(world_.now());
    queues.push_back(world_.currentQueue());
    description = buffer.formatDescription()->streamDescription;
    frames = buffer.numSamples();
    planeSizes.clear();
    firstBytes.clear();
    listError = buffer.withAudioBufferList([&](const platform::AudioBufferList& list) {
      for (const auto& plane : list.buffers) {
        // Copies the first 8 bytes while the list is at hand instead of keeping the pointer. A
        // plane must hold at least that many; the smallest in the format table has 200.
        planeSizes.push_back(plane.dataByteSize);
        firstBytes.emplace_back(static_cast<const std::byte*>(plane.data),
                                static_cast<const std::byte*>(plane.data) + 8);
      }
    });
  }

  std::vector<Duration> times;
  std::vector<const platform::Queue*> queues;
  // Stays empty until a buffer arrives, so the format test asserts on it before dereferencing.
  std::optional<platform::AudioStreamBasicDescription> description;
  std::int64_t frames = 0;
  std::vector<std::uint32_t> planeSizes;
  std::vector<std::vector<std::byte>> firstBytes;
  std::optional<platform::Error> listError;

 private:
  // Not owned: the world has to outlive this output.
  SimWorld& world_;
};

// Content query, stream, audio output and start, as a capture source does it.
struct CaptureRig {
  explicit CaptureRig(Scenario scenario = {}) : world(std::move(scenario)) {}

  void start() {
    stream = world.platform().screenCapture.makeStream({}, {true, 48000, 2});
    // A refusal is only stored and capture is requested anyway, so a test can check that no
    // buffers follow.
    outputError = stream->addStreamOutput(output, platform::StreamOutputType::audio, handlerQueue);
    // The completion captures this, so the rig must stay at its address until the completion has
    // run.
    stream->startCapture([this](std::optional<platform::Error> error) {
      completions.push_back(error ? error->description : "started");
    });
  }

  // Declared first because the queue and the output are initialised from it. Members are destroyed
  // in reverse order, so it also outlives the stream and the output.
  SimWorld world;
  std::shared_ptr<platform::Queue> handlerQueue =
      world.platform().dispatch.globalQueue(platform::QualityOfService::userInteractive);
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>(world);
  std::shared_ptr<platform::CaptureStream> stream;
  std::optional<platform::Error> outputError;
  std::vector<std::string> completions;
};

TEST(SimScreenCaptureTest, ContentListsTheDisplaysOrFailsAfterItsDelay) {
  struct Case {
    std::uint32_t displays;
    std::optional<platform::Error> error;
  };
  // Zero displays is no failure: content still arrives, with an empty list. In the last row both a
  // display and an error are configured, and the error wins.
  for (const Case& c : {Case{1, {}}, Case{0, {}}, Case{3, {}}, Case{1, kRefused}}) {
    Scenario scenario;
    scenario.screenCapture.displayCount = c.displays;
    scenario.screenCapture.contentError = c.error;
    scenario.screenCapture.contentDelay = 300ms;
    SimWorld world{scenario};
    int answers = 0;
    world.platform().screenCapture.getShareableContent(false, true, [&](auto content, auto error) {
      ++answers;
      EXPECT_EQ(world.now(), Duration(300ms));
      EXPECT_EQ(content.has_value(), !c.error);
      EXPECT_EQ(error.has_value(), c.error.has_value());
      if (content) {
        EXPECT_EQ(content->displays.size(), c.displays);
      }
    });
    world.runFor(1s);
    // Without this count, a callback that never came would skip the checks inside it and the test
    // would still pass.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(world.shareableContentQueries(), 1);
  }
}

TEST(SimScreenCaptureTest, BuffersFlowToTheHandlerQueueOnlyWhileCapturing) {
  Scenario scenario;
  scenario.screenCapture.startDelay = 100ms;
  scenario.screenCapture.stopDelay = 50ms;
  scenario.screenCapture.stopError = kRefused;
  CaptureRig rig{scenario};
  rig.start();
  rig.world.runFor(500ms);
  EXPECT_EQ(rig.completions, std::vector<std::string>{"started"});
  // Ends the test when nothing arrived, since front needs an element.
  ASSERT_FALSE(rig.output->times.empty());
  // 1024 frames at 48 kHz from the start at 100 ms: every 21.33 ms.
  EXPECT_EQ(rig.output->times.front(), Duration(100ms) + Duration(21333334ns));
  // Capture has run for 400 ms, and 400 / 21.33 = 18.75, so 18 whole buffers are out. The first
  // deadline above is 21333333.3 ns rounded up.
  EXPECT_EQ(rig.output->times.size(), 18u);
  EXPECT_EQ(rig.output->queues.front(), rig.handlerQueue.get());

  rig.stream->stopCapture([&](std::optional<platform::Error> error) {
    rig.completions.push_back(error ? error->description : "stopped");
  });
  rig.world.runFor(500ms);
  EXPECT_EQ(rig.completions.back(), "The user declined");
  // Buffers keep coming during the 50 ms stop delay. The 21st is due at 100 + 21 * 21.33 = 548 ms,
  // and the next would fall at about 569 ms.
  EXPECT_EQ(rig.output->times.back(), Duration(548ms));  // the last one before the stop at 550 ms
  const auto record = rig.world.streams().at(0);
  // The stop reported an error, yet the stream must no longer count as capturing.
  EXPECT_FALSE(record.capturing);
  EXPECT_EQ(record.startCalls, 1);
  EXPECT_EQ(record.stopCalls, 1);
  EXPECT_EQ(record.configuration.channelCount, 2);
  EXPECT_EQ(record.outputTypes,
            std::vector<platform::StreamOutputType>{platform::StreamOutputType::audio});
}

TEST(SimScreenCaptureTest, FailuresAreReportedWhereAsked) {
  Scenario refusingOutput;
  refusingOutput.screenCapture.addStreamOutputError = kRefused;
  CaptureRig first{refusingOutput};
  first.start();
  first.world.runFor(1s);
  ASSERT_TRUE(first.outputError);
  EXPECT_EQ(first.outputError->code, -3801);
  EXPECT_TRUE(first.output->times.empty());

  Scenario refusingStart;
  refusingStart.screenCapture.startError = kRefused;
  CaptureRig second{refusingStart};
  second.start();
  second.world.runFor(1s);
  // Exactly one entry: the failure is reported once, and no success follows it.
  EXPECT_EQ(second.completions, std::vector<std::string>{"The user declined"});
  EXPECT_TRUE(second.output->times.empty());
}

TEST(SimScreenCaptureTest, OutputsAreHeldWeaklyAndAReleasedStreamStops) {
  CaptureRig rig;
  rig.start();
  rig.world.runFor(100ms);
  const std::size_t delivered = rig.output->times.size();
  EXPECT_GT(delivered, 0u);
  // The rig holds the only lasting strong reference, so this expires after the reset unless the
  // stream keeps one of its own.
  std::weak_ptr<RecordingOutput> weak = rig.output;
  rig.output.reset();
  EXPECT_TRUE(weak.expired());
  // Lets several more buffers fall due while the output is gone, before the stream itself is
  // released.
  rig.world.runFor(100ms);
  rig.stream.reset();
  rig.world.runFor(100ms);
  // A released stream must leave no buffer event scheduled.
  EXPECT_EQ(rig.world.pendingEventCount(), 0u);
}

// One size per plane: interleaved formats have a single plane for all channels, the others one
// plane per channel.
struct BufferFormatCase {
  ScreenCaptureBufferFormat format;
  std::vector<std::uint32_t> planeSizes;
};

class SampleBufferFormatTest : public ::testing::TestWithParam<BufferFormatCase> {};

TEST_P(SampleBufferFormatTest, BuffersDescribeAndCarryTheirFormat) {
  const BufferFormatCase& c = GetParam();
  Scenario scenario;
  scenario.screenCapture.bufferFormat = c.format;
  scenario.screenCapture.framesPerBuffer = 100;
  // A constant level, so the first sample of each plane has a known value whichever buffer is
  // examined.
  scenario.screenCapture.signal = Signal::fromSamples({0.5f});
  CaptureRig rig{scenario};
  rig.start();
  rig.world.runFor(10ms);
  ASSERT_EQ(rig.output->times.size(), 4u);  // 100 frames at 48 kHz: every 2.08 ms
  ASSERT_TRUE(rig.output->description);
  const auto expected =
      platform::AudioFormat(
          c.format.isFloat ? platform::SampleType::float32 : platform::SampleType::int16,
          c.format.sampleRate, c.format.channels, c.format.interleaved)
          .streamDescription();
  // Compares the whole description byte for byte, so a difference in any field fails, not just in
  // those the table names.
  EXPECT_EQ(std::memcmp(&*rig.output->description, &expected, sizeof(expected)), 0);
  EXPECT_EQ(rig.output->frames, 100);
  EXPECT_EQ(rig.output->planeSizes, c.planeSizes);
  for (const auto& bytes : rig.output->firstBytes) {
    if (c.format.isFloat) {
      float sample = 0;
      // Copied rather than read through a cast pointer, as the storage is an array of bytes.
      std::memcpy(&sample, bytes.data(), sizeof(sample));
      EXPECT_EQ(sample, 0.5f);
    } else {
      std::int16_t sample = 0;
      std::memcpy(&sample, bytes.data(), sizeof(sample));
      EXPECT_EQ(sample, 16384);  // 0.5 * 32767, rounded
    }
  }
}

// The format fields are rate, channels, interleaved and float. A plane takes frames * bytes per
// sample * channels in it: 100 * 4 = 400 for one float channel, 100 * 4 * 2 = 800 for interleaved
// float stereo, and 100 * 2 * 3 = 600 for three interleaved 16-bit channels.
INSTANTIATE_TEST_SUITE_P(Layouts, SampleBufferFormatTest,
                         ::testing::Values(BufferFormatCase{{48000.0, 2, false, true}, {400, 400}},
                                           BufferFormatCase{{48000.0, 2, true, true}, {800}},
                                           BufferFormatCase{{48000.0, 1, false, true}, {400}},
                                           BufferFormatCase{{48000.0, 3, false, true},
                                                            {400, 400, 400}},
                                           BufferFormatCase{{48000.0, 2, false, false}, {200, 200}},
                                           BufferFormatCase{{48000.0, 3, true, false}, {600}}));

TEST(SimScreenCaptureTest, ABufferListErrorIsHandedOut) {
  Scenario scenario;
  scenario.screenCapture.bufferListError = kRefused;
  CaptureRig rig{scenario};
  rig.start();
  // Long enough for one buffer of 1024 frames, which takes 21.33 ms.
  rig.world.runFor(30ms);
  // The buffer itself is still delivered; the error appears when the output asks for its audio
  // list.
  ASSERT_TRUE(rig.output->listError);
  EXPECT_EQ(rig.output->listError->description, "The user declined");
}

}  // namespace
}  // namespace vellumor::sim
