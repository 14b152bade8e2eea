/*
 * Tests the screen capture source of the recorder by itself, without a full start. One group of
 * tests opens the source through SckRig and checks the stream's settings, its samples and the
 * errors it completes with. The other hands sample buffers straight to didOutputSampleBuffer and
 * checks what reaches the system ring. Since Recorder::start is not used, each test sets
 * isRecording itself, and buffers that come before that are dropped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/tests/tone_continuity.h"
#include "platform/sim/sim_world.h"
#include "recorder/recorder.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;
using platform::AudioStreamBasicDescription;
using platform::SampleBuffer;
using platform::StreamOutputType;

// The vector is sized from the count before the read, so an empty ring gives an empty vector.
std::vector<float> drain(AudioRingBuffer& ring) {
  std::vector<float> samples(std::size_t(ring.availableCount()));
  ring.read(samples, std::int64_t(samples.size()));
  return samples;
}

// Holds a world and a recorder built on its platform. The world must stay declared first: members
// are built in that order and destroyed in reverse, so the recorder is made from a finished world
// and the rig lets go of it before the world goes.
struct SckRig {
  explicit SckRig(sim::Scenario scenario = {})
      : world(std::move(scenario)), recorder(Recorder::make(world.platform())) {}

  // The outer optional tells whether the completion ran and the inner one what it said: empty
  // outside means no completion, empty inside means success. The callback writes to a local
  // variable, so the world is run until idle before the function returns.
  std::optional<std::optional<platform::Error>> startSource() {
    std::optional<std::optional<platform::Error>> outcome;
    recorder->startScreenCaptureKitAudio(
        [&](std::optional<platform::Error> error) { outcome = std::move(error); });
    world.runUntilIdle();
    return outcome;
  }

  // The pointer is copied under the recorder's lock, and the copy keeps the stream alive for the
  // caller once the lock is released.
  std::shared_ptr<platform::CaptureStream> currentStream() {
    std::lock_guard lock(recorder->streamLock);
    return recorder->stream;
  }

  sim::SimWorld world;
  std::shared_ptr<Recorder> recorder;
};

TEST(ScreenCaptureSourceTest, OpensAnAudioStreamOnTheFirstDisplayAndFeedsTheSystemRing) {
  sim::Scenario scenario;
  // With two displays available, the display ID of 1 expected below shows that the first was
  // chosen.
  scenario.screenCapture.displayCount = 2;
  scenario.screenCapture.signal = sim::Signal::tone(1000.0, 0.5f);
  SckRig rig(scenario);
  const auto outcome = rig.startSource();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::nullopt);
  ASSERT_NE(rig.currentStream(), nullptr);

  const auto streams = rig.world.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].filter.display.displayID, 1u);
  EXPECT_TRUE(streams[0].filter.excludedWindows.empty());
  EXPECT_TRUE(streams[0].configuration.capturesAudio);
  EXPECT_EQ(streams[0].configuration.sampleRate, 48000);
  EXPECT_EQ(streams[0].configuration.channelCount, 2);
  EXPECT_EQ(streams[0].outputTypes, std::vector<StreamOutputType>{StreamOutputType::audio});
  // The queues are compared by address, so audio has to be delivered on the very queue object that
  // the platform returns for this quality of service.
  EXPECT_EQ(streams[0].outputQueues,
            std::vector<const platform::Queue*>{
                rig.world.platform()
                    .dispatch.globalQueue(platform::QualityOfService::userInteractive)
                    .get()});
  EXPECT_TRUE(streams[0].capturing);

  // Buffers before recording starts are dropped; afterwards they arrive whole and in order.
  rig.world.runFor(200ms);
  EXPECT_EQ(rig.recorder->systemAudioBuffer->availableCount(), 0);
  rig.recorder->isRecording = true;
  // The buffers of the first 200 ms were delivered by the stream but dropped by the recorder, so
  // they are subtracted from the later count.
  const auto buffersBefore = rig.world.streams()[0].buffersDelivered;
  rig.world.runFor(1s);
  const auto samples = drain(*rig.recorder->systemAudioBuffer);
  const auto buffers = rig.world.streams()[0].buffersDelivered - buffersBefore;
  // The stream has two channels, yet each buffer adds only framesPerBuffer samples, because a
  // frame is mixed down to one value.
  EXPECT_EQ(samples.size(), buffers * rig.world.scenario().screenCapture.framesPerBuffer);
  // The ring holds floats that have not been turned into 16-bit output, so the tone is held to a
  // tolerance of 1e-4.
  EXPECT_EQ(test::firstToneBreak(samples, 1000.0, 48000.0, 1, 1e-4), std::nullopt);
  EXPECT_EQ(rig.world.standardError(), "");
}

TEST(ScreenCaptureSourceTest, StartFailuresCompleteWithTheirErrors) {
  const platform::Error platformError{"SCStreamErrorDomain", -3801, "The user declined."};
  struct Case {
    std::string name;
    sim::Scenario scenario;
    platform::Error expected;
    // Tells whether the recorder still holds a stream after the failure. It is stored once its
    // output is registered and before capture starts, so only a failing capture start leaves it
    // set.
    bool streamSet;
  };
  std::vector<Case> cases(4);
  cases[0] = {"no display", {}, {"CaptureSCK", 1, ""}, false};
  cases[0].scenario.screenCapture.displayCount = 0;
  cases[1] = {"content query", {}, platformError, false};
  cases[1].scenario.screenCapture.contentError = platformError;
  cases[2] = {"output registration", {}, platformError, false};
  cases[2].scenario.screenCapture.addStreamOutputError = platformError;
  cases[3] = {"capture start", {}, platformError, true};
  cases[3].scenario.screenCapture.startError = platformError;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SckRig rig(c.scenario);
    const auto outcome = rig.startSource();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->domain, c.expected.domain);
    EXPECT_EQ((*outcome)->code, c.expected.code);
    // An empty expected description means that the text is not compared, as in the case without a
    // display.
    if (!c.expected.description.empty()) {
      EXPECT_EQ((*outcome)->description, c.expected.description);
    }
    EXPECT_EQ(rig.currentStream() != nullptr, c.streamSet);
    if (c.name == "no display") {
      EXPECT_TRUE(rig.world.streams().empty());
    }
  }
}

AudioStreamBasicDescription floatDescription(std::uint32_t channels, bool interleaved) {
  auto description = sim::floatInterleavedDescription(48000.0, channels);
  if (!interleaved) {
    // In a planar layout the byte sizes describe one plane, not the whole frame: float stereo
    // takes 8 bytes per frame interleaved but 4 here.
    description.formatFlags |= platform::kAudioFormatFlagIsNonInterleaved;
    description.bytesPerFrame = description.bytesPerPacket = sizeof(float);
  }
  return description;
}

std::vector<std::byte> bytesOf(const std::vector<float>& samples) {
  std::vector<std::byte> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// One buffer and what the ring should hold after it. Interleaved samples sit in a single plane
// with channelsPerPlane equal to the channel count, while planar stereo has two planes of one
// channel each.
struct OutputCase {
  std::string name;
  std::optional<AudioStreamBasicDescription> description;
  std::vector<std::vector<float>> planes;
  std::uint32_t channelsPerPlane;
  std::optional<std::vector<float>> expected;  // none: nothing reaches the ring
};

// Stereo becomes the mean of its two channels in either layout; wider buffers give channel 0.
TEST(ScreenCaptureSourceTest, EachBufferBecomesOneMonoSamplePerFrame) {
  auto int16Stereo = floatDescription(2, true);
  int16Stereo.formatFlags =
      platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  int16Stereo.bitsPerChannel = 16;
  // Two channels of 2 bytes each make a frame of 4 bytes.
  int16Stereo.bytesPerFrame = int16Stereo.bytesPerPacket = 4;

  // In the opposites case each frame averages 0.25 and -0.25 to 0. With three channels the frames
  // begin at samples 0 and 3, so channel 0 gives 0.7 and -0.7 and the rest is ignored.
  const OutputCase cases[] = {
      {"interleaved stereo",
       floatDescription(2, true),
       {{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f}},
       2,
       std::vector<float>{0.5f, 0.5f, 0.5f}},
      {"interleaved opposites",
       floatDescription(2, true),
       {{0.25f, -0.25f, 0.25f, -0.25f}},
       2,
       std::vector<float>{0.0f, 0.0f}},
      {"planar stereo",
       floatDescription(2, false),
       {{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
       1,
       std::vector<float>{0.5f, 0.5f, 0.5f}},
      {"mono",
       floatDescription(1, true),
       {{0.1f, -0.2f, 0.3f}},
       1,
       std::vector<float>{0.1f, -0.2f, 0.3f}},
      {"three channels",
       floatDescription(3, true),
       {{0.7f, 0.1f, 0.2f, -0.7f, 0.1f, 0.2f}},
       3,
       std::vector<float>{0.7f, -0.7f}},
      {"integer samples", int16Stereo, {std::vector<float>(2, 0.0f)}, 2, std::nullopt},
      {"no stream description", std::nullopt, {{0.5f, 0.5f}}, 2, std::nullopt},
      {"more planes than the format",
       floatDescription(2, true),
       {{1.0f, 0.0f}, {1.0f, 0.0f}},
       2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SckRig rig;
    rig.recorder->isRecording = true;
    std::vector<std::vector<std::byte>> planes;
    for (const auto& plane : c.planes) planes.push_back(bytesOf(plane));
    // The frame count comes from the first plane: six interleaved stereo samples make 6 / 2 = 3
    // frames, and a planar plane of three samples also makes 3. The conditional avoids a division
    // by zero.
    const std::uint32_t frames =
        std::uint32_t(c.planes[0].size() / (c.channelsPerPlane ? c.channelsPerPlane : 1));
    const SampleBuffer buffer(SampleBuffer::FormatDescription{c.description}, frames,
                              std::move(planes), c.channelsPerPlane);
    // This stream is never started and only fills the callback's first argument, so the ring
    // receives nothing but the buffer passed in by hand.
    auto stream = rig.world.platform().screenCapture.makeStream({}, {});
    rig.recorder->didOutputSampleBuffer(*stream, buffer, StreamOutputType::audio);
    rig.world.runUntilIdle();
    const auto samples = drain(*rig.recorder->systemAudioBuffer);
    if (c.expected) {
      EXPECT_EQ(samples, *c.expected);
    } else {
      EXPECT_TRUE(samples.empty());
    }
    // Buffers whose format does not fit are dropped without a log line, unlike the unreadable one
    // in the next test.
    EXPECT_EQ(rig.world.standardError(), "");
  }
}

// Three buffers are turned away for different reasons: recording is off, the output type is not
// audio, or the buffer list gives an error. The first two use the same valid mono buffer, so its
// contents cannot be the cause.
TEST(ScreenCaptureSourceTest, IgnoredBuffersAndAnUnreadableBufferList) {
  SckRig rig;
  auto stream = rig.world.platform().screenCapture.makeStream({}, {});
  const SampleBuffer mono(SampleBuffer::FormatDescription{floatDescription(1, true)}, 2,
                          {bytesOf({0.5f, 0.5f})}, 1);

  rig.recorder->didOutputSampleBuffer(*stream, mono, StreamOutputType::audio);  // not recording
  rig.recorder->isRecording = true;
  rig.recorder->didOutputSampleBuffer(*stream, mono, StreamOutputType::screen);
  const SampleBuffer unreadable(SampleBuffer::FormatDescription{floatDescription(1, true)}, 2,
                                {bytesOf({0.5f, 0.5f})}, 1,
                                platform::Error{"NSOSStatusErrorDomain", -12731, "No data"});
  rig.recorder->didOutputSampleBuffer(*stream, unreadable, StreamOutputType::audio);
  rig.world.runUntilIdle();
  EXPECT_EQ(rig.recorder->systemAudioBuffer->availableCount(), 0);
  // Comparing the whole log shows that only the unreadable buffer is reported, and that the other
  // two are dropped silently.
  EXPECT_EQ(rig.world.standardError(), "Error converting buffer: No data\n");
}

}  // namespace
}  // namespace vellumor
