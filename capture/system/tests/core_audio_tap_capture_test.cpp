/*
 * Runs the tap capture against a simulated Core Audio and checks both what it asks of the platform
 * and what it delivers. Each test describes a world in a scenario, builds it with make(), starts
 * the capture and advances simulated time with runFor(). The fixture's callbacks gather samples,
 * queue labels and restart positions, while the simulation's call log and object tables show the
 * order of set-up and teardown and anything left over.
 */
#include "capture/system/core_audio_tap_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/tests/tone_continuity.h"
#include "packaging/identifiers.h"
#include "platform/sim/sim_world.h"

namespace vellumor {
namespace {

using namespace std::chrono_literals;
using platform::PropertyDictionary;

constexpr double kToneHz = 1000.0;

sim::Scenario toneScenario() {
  sim::Scenario scenario;
  scenario.coreAudio.signal = sim::Signal::tone(kToneHz, 0.5f);
  return scenario;
}

// One capture on a simulated Mac, collecting what it hands over and where.
class TapCaptureTest : public ::testing::Test {
 protected:
  // Can be called several times in one test, as the table-driven tests do: each call clears the
  // collected results, so that one case's samples cannot count for the next.
  void make(sim::Scenario scenario) {
    capture.reset();  // the previous capture still uses the previous world
    deliveries = 0;
    queueLabels.clear();
    received.clear();
    restartsAfter.clear();
    world = std::make_unique<sim::SimWorld>(std::move(scenario));
    capture = std::make_unique<CoreAudioTapCapture>(
        world->platform(),
        [this](std::span<const float> samples, double) {
          ++deliveries;
          queueLabels.push_back(world->currentQueue() ? world->currentQueue()->label() : "");
          received.insert(received.end(), samples.begin(), samples.end());
        },
        [this] { restartsAfter.push_back(received.size()); });
  }

  // Dereferences capture, so it cannot be used once a test has destroyed it.
  bool nothingLeftBehind() const {
    const auto& hal = world->coreAudio();
    return hal.taps.empty() && hal.devices.empty() && hal.ioProcs.empty() &&
           hal.listeners.empty() && !capture->isRunning();
  }

  // Passing the size of the call log taken earlier as `from` gives only the calls made since then.
  std::vector<std::string> callNames(std::size_t from = 0) const {
    std::vector<std::string> names;
    const auto& calls = world->coreAudio().calls;
    for (std::size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].name);
    return names;
  }

  // Declared before capture so that it is destroyed after it: the capture's destructor runs
  // stop(), which still calls into this world.
  std::unique_ptr<sim::SimWorld> world;
  std::unique_ptr<CoreAudioTapCapture> capture;
  int deliveries = 0;
  std::vector<std::string> queueLabels;
  std::vector<float> received;
  std::vector<std::size_t> restartsAfter;  // how many samples had arrived at each restart
};

// A value of another type makes std::get throw, so a wrongly typed entry fails the test rather
// than being converted.
template <typename T>
const T& entry(const PropertyDictionary& dictionary, const std::string& key) {
  return std::get<T>(dictionary.at(key).value);
}

TEST_F(TapCaptureTest, StartBuildsAPrivateUnmutedGlobalTapInsideAPrivateAggregateDevice) {
  make(toneScenario());
  ASSERT_EQ(capture->start(), std::nullopt);
  ASSERT_TRUE(capture->isRunning());

  const auto& hal = world->coreAudio();
  ASSERT_EQ(hal.taps.size(), 1u);
  const auto& tap = hal.taps.begin()->second;
  EXPECT_TRUE(tap.isGlobal && tap.isMixdown && !tap.isMono);
  EXPECT_TRUE(tap.processesToExclude.empty());
  EXPECT_EQ(tap.name, "Vellumor System Audio");
  EXPECT_TRUE(tap.isPrivate);
  EXPECT_EQ(tap.muteBehavior, platform::TapMuteBehavior::unmuted);
  // 36 is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(tap.uuid.size(), 36u);

  ASSERT_EQ(hal.devices.size(), 1u);
  const auto& device = hal.devices.begin()->second;
  // The exact count makes an added key fail here; the six are name, uid, private, stacked,
  // tapautostart and taps.
  EXPECT_EQ(device.size(), 6u);
  EXPECT_EQ(entry<std::string>(device, "name"), "Vellumor System Audio");
  const std::string uidPrefix = std::string(kIdentifierPrefix) + ".morva.system-audio.";
  const auto& uid = entry<std::string>(device, "uid");
  ASSERT_TRUE(uid.starts_with(uidPrefix));
  EXPECT_EQ(uid.size(), uidPrefix.size() + 36);
  // The device has a UUID of its own. The tap's UUID appears only in the sub-tap entry below,
  // which is what ties the device to the tap.
  EXPECT_NE(uid.substr(uidPrefix.size()), tap.uuid);
  EXPECT_TRUE(entry<bool>(device, "private"));
  EXPECT_FALSE(entry<bool>(device, "stacked"));
  EXPECT_TRUE(entry<bool>(device, "tapautostart"));
  const auto& subTaps = entry<std::vector<PropertyDictionary>>(device, "taps");
  ASSERT_EQ(subTaps.size(), 1u);
  EXPECT_EQ(subTaps[0].size(), 2u);
  EXPECT_EQ(entry<std::string>(subTaps[0], "uid"), tap.uuid);
  EXPECT_TRUE(entry<bool>(subTaps[0], "drift"));

  // The order matters: the device names the tap, so the tap comes first; the format is read before
  // the IO block exists, so a converter is ready for the first buffer; the device starts last.
  EXPECT_EQ(callNames(), (std::vector<std::string>{"createProcessTap", "createAggregateDevice",
                                                   "getPropertyData", "addPropertyListenerBlock",
                                                   "createIOProcIDWithBlock", "deviceStart"}));
  EXPECT_EQ(world->standardError(), "");
}

TEST_F(TapCaptureTest, StartOnARunningCaptureChangesNothingAndARestartGetsNewIdentities) {
  make(toneScenario());
  ASSERT_EQ(capture->start(), std::nullopt);
  const auto firstTap = world->coreAudio().taps.begin()->second.uuid;
  const auto firstUid = entry<std::string>(world->coreAudio().devices.begin()->second, "uid");
  // An unchanged log size proves that the second start() made no platform call at all, not just
  // that it returned no error.
  const auto callsBefore = world->coreAudio().calls.size();
  EXPECT_EQ(capture->start(), std::nullopt);
  EXPECT_EQ(world->coreAudio().calls.size(), callsBefore);

  capture->stop();
  ASSERT_TRUE(nothingLeftBehind());
  ASSERT_EQ(capture->start(), std::nullopt);
  EXPECT_NE(world->coreAudio().taps.begin()->second.uuid, firstTap);
  EXPECT_NE(entry<std::string>(world->coreAudio().devices.begin()->second, "uid"), firstUid);
}

// Teardown begins with the listener, then stops the device before destroying its IO proc, and
// destroys the device before the tap it contains.
TEST_F(TapCaptureTest, StopTearsDownInOrderOnceAndMakesNoCallWhenIdle) {
  make(toneScenario());
  capture->stop();
  EXPECT_TRUE(world->coreAudio().calls.empty());

  ASSERT_EQ(capture->start(), std::nullopt);
  world->runFor(100ms);
  const auto startCalls = world->coreAudio().calls.size();
  capture->stop();
  EXPECT_EQ(
      callNames(startCalls),
      (std::vector<std::string>{"removePropertyListenerBlock", "deviceStop", "destroyIOProcID",
                                "destroyAggregateDevice", "destroyProcessTap"}));
  // A zero status from each call shows that every object still existed when its turn came; a wrong
  // order could produce the right names with failing calls.
  for (std::size_t i = startCalls; i < world->coreAudio().calls.size(); ++i) {
    EXPECT_EQ(world->coreAudio().calls[i].status, 0) << world->coreAudio().calls[i].name;
  }
  EXPECT_TRUE(nothingLeftBehind());

  const auto stopCalls = world->coreAudio().calls.size();
  capture->stop();
  EXPECT_EQ(world->coreAudio().calls.size(), stopCalls);

  // No more samples once stopped.
  const int deliveredAtStop = deliveries;
  // Simulated time has to move on here, or a device that was still running would have no chance to
  // deliver.
  world->runFor(100ms);
  EXPECT_EQ(deliveries, deliveredAtStop);
}

TEST_F(TapCaptureTest, DestructionStopsARunningCapture) {
  make(toneScenario());
  ASSERT_EQ(capture->start(), std::nullopt);
  world->runFor(50ms);
  capture.reset();
  // The tables are read directly because nothingLeftBehind() needs a live capture.
  const auto& hal = world->coreAudio();
  EXPECT_TRUE(hal.taps.empty() && hal.devices.empty() && hal.ioProcs.empty());
  world->runFor(50ms);  // no block reaches the destroyed capture
}

// The platform call made to fail, the status it returns, and the full message start() must give
// for it.
struct FailureCase {
  std::string call;
  platform::OSStatus status;
  std::string message;
};

TEST_F(TapCaptureTest, EachFailingStepGivesItsMessageAndLeavesNothingBehind) {
  // In the order start() makes the calls, so each later case has more to release.
  // addPropertyListenerBlock is absent because its failure is only a warning and has a test of its
  // own.
  const FailureCase cases[] = {
      {"createProcessTap", -50, "Could not create Core Audio process tap (OSStatus -50)"},
      {"createAggregateDevice", platform::kAudioHardwareUnspecifiedError,
       "Could not create private aggregate audio device (OSStatus 2003329396)"},
      {"getPropertyData", platform::kAudioHardwareBadObjectError,
       "Could not read Core Audio tap format (OSStatus 560947818)"},
      {"createIOProcIDWithBlock", -1,
       "Could not create aggregate-device input callback (OSStatus -1)"},
      {"deviceStart", platform::kAudioHardwareIllegalOperationError,
       "Could not start Core Audio system capture (OSStatus 1852797029)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    auto scenario = toneScenario();
    scenario.coreAudio.injectedStatuses.push_back({c.call, c.status, 1});
    make(scenario);
    const auto error = capture->start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->asError().description, c.message);
    EXPECT_TRUE(nothingLeftBehind());
    // Gives a device left running by mistake the time to deliver something.
    world->runFor(50ms);
    EXPECT_EQ(deliveries, 0);
  }
}

// Each description breaks one rule and the rest of it is usable. The zero rate, zero frame size
// and excess channels are refused by the direct checks in refreshInputFormat(); the one that is
// not PCM passes those and is refused when the AudioFormat is built. All end in the same message.
TEST_F(TapCaptureTest, AnUnusableTapFormatFailsTheStart) {
  auto zeroRate = sim::floatInterleavedDescription(0.0, 2);
  auto zeroBytesPerFrame = sim::floatInterleavedDescription(48000.0, 2);
  zeroBytesPerFrame.bytesPerFrame = 0;
  auto notPcm = sim::floatInterleavedDescription(48000.0, 2);
  notPcm.formatID = platform::fourCharCode("aac ");
  // 33 channels, well formed; and 2^30 + 1 channels, whose frame size in 32 bits wraps to 4 bytes.
  const auto tooManyChannels = sim::floatInterleavedDescription(48000.0, 33);
  auto wrappedFrameSize = sim::floatInterleavedDescription(48000.0, 1);
  wrappedFrameSize.channelsPerFrame = (1u << 30) + 1;
  for (const auto& format :
       {zeroRate, zeroBytesPerFrame, notPcm, tooManyChannels, wrappedFrameSize}) {
    auto scenario = toneScenario();
    scenario.coreAudio.tapFormat = format;
    make(scenario);
    const auto error = capture->start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Core Audio tap returned an unsupported audio format");
    EXPECT_TRUE(nothingLeftBehind());
  }
}

// Without the listener the capture keeps the format read at start, which is enough while the tap
// does not change.
TEST_F(TapCaptureTest, AFailedListenerRegistrationWarnsAndCaptureStillRuns) {
  auto scenario = toneScenario();
  scenario.coreAudio.injectedStatuses.push_back({"addPropertyListenerBlock", -66, 1});
  make(scenario);
  ASSERT_EQ(capture->start(), std::nullopt);
  EXPECT_EQ(world->standardError(),
            "WARNING: Failed to listen for Core Audio tap format changes: -66\n");
  world->runFor(100ms);
  EXPECT_GT(deliveries, 0);
  const auto before = world->coreAudio().calls.size();
  capture->stop();
  const auto names = callNames(before);
  // The listener was never registered, so stop() must not try to remove it.
  EXPECT_EQ(std::count(names.begin(), names.end(), "removePropertyListenerBlock"), 0);
  EXPECT_TRUE(nothingLeftBehind());
}

struct RateCase {
  double tapRate;
  std::uint32_t channels;
};

// Whatever the tap's rate and width, the owner gets one continuous mono tone at 48000 Hz, on the
// capture's own queue, in non-empty pieces, with nothing lost or repeated.
TEST_F(TapCaptureTest, DeliversAContinuousMonoToneAt48kHzOnItsOwnQueue) {
  // Covers an equal rate with a stereo mixdown, a fractional ratio (48000 / 44100), halving from
  // mono, and tripling.
  const RateCase cases[] = {{48000.0, 2}, {44100.0, 2}, {96000.0, 1}, {16000.0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tapRate);
    auto scenario = toneScenario();
    scenario.coreAudio.tapFormat = sim::floatInterleavedDescription(c.tapRate, c.channels);
    make(scenario);
    ASSERT_EQ(capture->start(), std::nullopt);
    world->runFor(2s);
    capture->stop();

    ASSERT_GT(deliveries, 0);
    EXPECT_TRUE(std::all_of(queueLabels.begin(), queueLabels.end(), [](const std::string& label) {
      return label == std::string(kIdentifierPrefix) + ".audio.tap";
    }));
    // 2 s make 96000 samples, give or take 960 (20 ms), which leaves room for a cycle cut off at
    // the end and for samples the converter still holds.
    EXPECT_NEAR(double(received.size()), 2.0 * 48000.0, 48000.0 * 0.02);
    // The count alone would miss a repeated block that makes up for a lost one; the tone's
    // continuity shows it.
    EXPECT_EQ(test::firstToneBreak(received, kToneHz, 48000.0, 512, 0.01), std::nullopt);
  }
}

// Three changes arrive during one run: a usable format, an unusable one and a usable one again.
// The second must cost only the audio up to the third, without ending the capture.
TEST_F(TapCaptureTest, FormatChangesRefreshTheConverterOrWarn) {
  auto scenario = toneScenario();
  scenario.coreAudio.formatChanges = {
      {500ms, sim::floatInterleavedDescription(44100.0, 2)},
      {1000ms, sim::floatInterleavedDescription(0.0, 2)},
      {1500ms, sim::floatInterleavedDescription(48000.0, 1)},
  };
  make(scenario);
  ASSERT_EQ(capture->start(), std::nullopt);
  world->runFor(2s);
  // Exact text, so the failed refresh must log its warning and return before the success message.
  EXPECT_EQ(world->standardError(),
            "INFO: Core Audio tap format changed; refreshed converter\n"
            "WARNING: Failed to refresh Core Audio tap format: Core Audio tap returned an "
            "unsupported audio format\n"
            "INFO: Core Audio tap format changed; refreshed converter\n");
  // Audio flows again after the last refresh: roughly 1.0 s before the bad format, 0.5 s after.
  EXPECT_NEAR(double(received.size()), 1.5 * 48000.0, 48000.0 * 0.05);
  // Each change ends the capture's run between the old format's samples and the new one's (the
  // unusable format brings none), within the cycle under way when it came.
  ASSERT_EQ(restartsAfter.size(), 3u);
  // About 24000 samples precede the first change and 48000 the second. The second tolerance is
  // twice the first because the losses at both changes add up.
  EXPECT_NEAR(double(restartsAfter[0]), 0.5 * 48000.0, 1024.0);
  EXPECT_NEAR(double(restartsAfter[1]), 1.0 * 48000.0, 2048.0);
  // Equal positions mean that not one sample arrived while the unusable format was in force.
  EXPECT_EQ(restartsAfter[2], restartsAfter[1]);
}

}  // namespace
}  // namespace vellumor
