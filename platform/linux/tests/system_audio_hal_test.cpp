/*
 * Plays tones into a private sound server, once for each server kind, and checks what comes back
 * through the Linux side of the Core Audio tap calls. The fixture starts the server before it
 * builds the platform; build() then makes the tap, the aggregate device over it and the IO block,
 * in that order, as each names the one before. IO blocks run on a serial queue and fill a
 * Collector, on which the test thread waits until the newest samples hold the tone. A second
 * suite, with no server running, checks that a tap is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/linux/hal_status.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/linux/tests/server_kinds.h"
#include "platform/linux/tests/signal_analysis.h"
#include "platform/linux/tests/test_support.h"

namespace vellumor::platform {
namespace {

using test::Collector;
using test::everyServer;
using test::PrivatePulseServer;
using test::ServerKind;
using test::serverTestName;
using namespace std::chrono_literals;

constexpr AudioObjectPropertyAddress kFormatAddress{
    kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

// Judges only the newest 4800 samples, 0.1 s at 48000 Hz, so audio from before a switch or a
// restart soon stops counting. The tones are played at 0.5, which leaves room above the 0.3 limit.
bool toneIn(const std::vector<float>& samples, double frequency, double rate) {
  return test::toneAmplitude(test::tail(samples, 4800), frequency, rate) > 0.3;
}

// A tap, its aggregate device and one IO block that collects channel 0, as the capture builds them.
class SystemAudioHalTest : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    platform = std::make_unique<LinuxPlatform>();
    queue = platform->platform().dispatch.makeSerialQueue("test.io");
  }

  CoreAudioHal& hal() { return platform->platform().coreAudio; }

  void build() {
    auto description = TapDescription::stereoGlobalTapButExcludeProcesses({});
    description.uuid = "0A1B2C3D-0000-4000-8000-00000000000A";
    ASSERT_EQ(hal().createProcessTap(description, tapID), 0);
    // The UID is the tap's UUID in lower case while the tap was given it in upper case, so each
    // test that builds also needs the lookup to ignore case.
    PropertyDictionary subTap{
        {kAudioSubTapUIDKey, {std::string("0a1b2c3d-0000-4000-8000-00000000000a")}},
        {kAudioSubTapDriftCompensationKey, {true}}};
    PropertyDictionary aggregate{{kAudioAggregateDeviceTapListKey, {std::vector{subTap}}}};
    ASSERT_EQ(hal().createAggregateDevice(aggregate, deviceID), 0);
    ASSERT_EQ(hal().createIOProcIDWithBlock(
                  procID, deviceID, queue,
                  [this](const AudioTimeStamp&, const AudioBufferList& input, const AudioTimeStamp&,
                         AudioBufferList&, const AudioTimeStamp&) {
                    const auto& buffer = input.buffers.at(0);
                    // The byte size covers all interleaved channels: 3840 bytes of stereo float
                    // are 3840 / (2 * 4) = 480 frames. The channel count then serves as the stride
                    // that picks channel 0 out of each frame.
                    const std::uint32_t frames = static_cast<std::uint32_t>(
                        buffer.dataByteSize / (buffer.numberChannels * sizeof(float)));
                    collector.add(static_cast<const float*>(buffer.data), frames,
                                  buffer.numberChannels, frames);
                  }),
              0);
  }

  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
  // returns one. The size goes in as the room available and must still be that of a whole
  // description afterwards.
  AudioStreamBasicDescription tapFormat() {
    AudioStreamBasicDescription description;
    std::uint32_t size = sizeof description;
    EXPECT_EQ(hal().getPropertyData(tapID, kFormatAddress, size, &description), 0);
    EXPECT_EQ(size, sizeof description);
    return description;
  }

  // No IO block may run once the test is over: the device stops and its queue drains first.
  void TearDown() override {
    // procID is 0 until build() has registered the block. The status is ignored because most tests
    // have stopped the device by now, and one has destroyed it.
    if (procID != 0) hal().deviceStop(deviceID, procID);
    // The queue is null when SetUp() gave up on a server that did not start; TearDown() runs even
    // then. On a serial queue, an empty synchronous block returns only after the blocks queued
    // before it.
    if (queue) queue->sync([] {});
  }

  Collector collector;  // outlives the IO blocks that fill it
  // Members go in reverse order, so the platform is destroyed while the server object still
  // exists.
  PrivatePulseServer server{GetParam()};
  std::unique_ptr<LinuxPlatform> platform;
  std::shared_ptr<Queue> queue;
  AudioObjectID tapID = 0, deviceID = 0;
  AudioDeviceIOProcID procID = 0;
};

TEST_P(SystemAudioHalTest, TapFormatIsTheDefaultSinksFormatAsInterleavedFloat) {
  build();
  const auto format = AudioFormat::fromStreamDescription(tapFormat());
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, AudioFormat(SampleType::float32, 48000.0, 2, true));
}

TEST_P(SystemAudioHalTest, IOBlocksCarryWhatTheDefaultSinkPlaysUntilTheDeviceStops) {
  build();
  ASSERT_EQ(hal().deviceStart(deviceID, procID), 0);
  server.playTone(test::kSpeakerSink, 440.0, 0.5, 5.0);
  // The condition is tried again after each block that arrives, for up to 10 s, so the test goes
  // on as soon as the tone is there.
  ASSERT_TRUE(collector.waitFor(
      [](const auto& samples, const auto&, int) { return toneIn(samples, 440.0, 48000.0); }));

  ASSERT_EQ(hal().deviceStop(deviceID, procID), 0);
  queue->sync([] {});  // blocks submitted before the stop have run
  const auto blocksAtStop = collector.blocks();
  std::this_thread::sleep_for(300ms);
  // A block wrongly queued during the 300 ms would still be waiting here; draining the queue again
  // gets it counted before the comparison.
  queue->sync([] {});
  EXPECT_EQ(collector.blocks(), blocksAtStop);

  // Taken down in the reverse order of build(), so nothing is destroyed while something made later
  // still refers to it.
  EXPECT_EQ(hal().destroyIOProcID(deviceID, procID), 0);
  EXPECT_EQ(hal().destroyAggregateDevice(deviceID), 0);
  EXPECT_EQ(hal().destroyProcessTap(tapID), 0);
}

TEST_P(SystemAudioHalTest, SwitchingTheDefaultSinkFiresTheFormatListenerAndMovesTheCapture) {
  build();
  Collector listenerCalls;
  // Held in a variable because the removal at the end has to pass the same block that was added.
  auto listener = std::make_shared<const AudioObjectPropertyListenerBlock>(
      [&](std::uint32_t count, const AudioObjectPropertyAddress* addresses) {
        if (count == 1 && addresses[0] == kFormatAddress) listenerCalls.count();
      });
  ASSERT_EQ(hal().addPropertyListenerBlock(tapID, kFormatAddress, queue, listener), 0);
  ASSERT_EQ(hal().deviceStart(deviceID, procID), 0);

  // Rate and channel count both differ from the 48000 Hz stereo format expected of the first sink,
  // so the switch is a real change of format. The sink has to exist before it can be made the
  // default.
  ASSERT_TRUE(
      server.pactl("load-module module-null-sink sink_name=headphones rate=44100 channels=1"));
  ASSERT_TRUE(server.pactl("set-default-sink headphones"));
  ASSERT_TRUE(
      listenerCalls.waitFor([](const auto&, const auto&, int calls) { return calls >= 1; }));
  // The rate follows the new sink, but the tap stays stereo although that sink has one channel.
  EXPECT_EQ(AudioFormat::fromStreamDescription(tapFormat()),
            AudioFormat(SampleType::float32, 44100.0, 2, true));

  server.playTone("headphones", 700.0, 0.5, 5.0);
  EXPECT_TRUE(collector.waitFor(
      [](const auto& samples, const auto&, int) { return toneIn(samples, 700.0, 44100.0); }));
  EXPECT_EQ(hal().removePropertyListenerBlock(tapID, kFormatAddress, queue, listener), 0);
  EXPECT_EQ(hal().deviceStop(deviceID, procID), 0);
}

// With no microphone to prefer, a server makes an output's monitor its default source, and
// PulseAudio moves the streams on its default source along when that changes: the capture of the
// output would follow a microphone plugged in meanwhile, and record it as system audio.
TEST_P(SystemAudioHalTest, ACaptureMovedOntoAMicrophoneReturnsToTheOutput) {
  const std::string monitor = std::string(test::kSpeakerSink) + ".monitor";
  // Set before the capture starts, so that its stream begins on a source that is also the default
  // and can be dragged along by the next change.
  ASSERT_TRUE(server.pactl("set-default-source " + monitor));
  build();
  ASSERT_EQ(hal().deviceStart(deviceID, procID), 0);
  ASSERT_TRUE(server.pactl(std::string("set-default-source ") + test::kMicrophoneSource));

  // Each device gets its own pitch, so the samples tell which one is being captured: 1000 Hz means
  // the microphone, 440 Hz the speaker.
  server.playTone(test::kMicrophoneFeedSink, 1000.0, 0.5, 8.0);
  server.playTone(test::kSpeakerSink, 440.0, 0.5, 8.0);
  // Both halves are needed, and both look at the newest samples only: a short stay on the
  // microphone is allowed as long as the capture comes back while the 8 s tones still play.
  EXPECT_TRUE(collector.waitFor([](const auto& samples, const auto&, int) {
    return toneIn(samples, 440.0, 48000.0) && !toneIn(samples, 1000.0, 48000.0);
  })) << "the capture stayed on the microphone";
  EXPECT_EQ(hal().deviceStop(deviceID, procID), 0);
}

TEST_P(SystemAudioHalTest, ASuspendedSinkDeliversAgainOnceResumed) {
  build();
  ASSERT_EQ(hal().deviceStart(deviceID, procID), 0);
  ASSERT_TRUE(server.pactl(std::string("suspend-sink ") + test::kSpeakerSink + " 1"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server.pactl(std::string("suspend-sink ") + test::kSpeakerSink + " 0"));
  // Played only after the resume, so the tone cannot have been collected before the suspension.
  server.playTone(test::kSpeakerSink, 440.0, 0.5, 5.0);
  EXPECT_TRUE(collector.waitFor(
      [](const auto& samples, const auto&, int) { return toneIn(samples, 440.0, 48000.0); }));
  EXPECT_EQ(hal().deviceStop(deviceID, procID), 0);
}

TEST_P(SystemAudioHalTest, CaptureResumesByItselfWhenTheServerComesBack) {
  build();
  ASSERT_EQ(hal().deviceStart(deviceID, procID), 0);
  server.kill();
  ASSERT_TRUE(server.start());
  // Blocks already queued run first, so that they cannot add old samples after the clear.
  // deviceStart() is not called again: the device started above has to find the new server itself.
  queue->sync([] {});
  collector.clear();
  server.playTone(test::kSpeakerSink, 440.0, 0.5, 5.0);
  EXPECT_TRUE(collector.waitFor(
      [](const auto& samples, const auto&, int) { return toneIn(samples, 440.0, 48000.0); }));
  EXPECT_EQ(hal().deviceStop(deviceID, procID), 0);
}

// Statuses shared with the simulated platform are checked by the HAL contract; here only that a
// device can only wrap a known tap on this platform.
TEST_P(SystemAudioHalTest, ADeviceOverAnUnknownTapAnswersBadObject) {
  // A valid tap exists as well, so the error must come from the unknown UID and not from there
  // being no tap at all.
  build();
  AudioObjectID created = 0;
  PropertyDictionary unknownTap{
      {kAudioAggregateDeviceTapListKey,
       {std::vector{PropertyDictionary{{kAudioSubTapUIDKey, {std::string("no-such-tap")}}}}}}};
  EXPECT_EQ(hal().createAggregateDevice(unknownTap, created), kAudioHardwareBadObjectError);
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemAudioHalTest, everyServer(), serverTestName);

// Has a fixture of its own because SystemAudioHalTest fails in SetUp() when no server starts.
class SystemAudioHalWithoutServerTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(SystemAudioHalWithoutServerTest, CreatingATapAnswersNotRunning) {
  PrivatePulseServer server(GetParam());  // never started
  LinuxPlatform platform;
  AudioObjectID tapID = 0;
  EXPECT_EQ(platform.platform().coreAudio.createProcessTap(
                TapDescription::stereoGlobalTapButExcludeProcesses({}), tapID),
            kAudioHardwareNotRunningError);
  // A refused creation must not hand out an ID.
  EXPECT_EQ(tapID, kAudioObjectUnknown);
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemAudioHalWithoutServerTest, everyServer(), serverTestName);

}  // namespace
}  // namespace vellumor::platform
