/*
 * Checks the simulated CoreAudioHal in virtual time: the cadence of IO cycles, property listeners,
 * injected failures and tap formats. TapRig carries the shared state. createTapAndDevice must
 * succeed before startIO, because startIO registers its block on the device made there, and that
 * block appends what it sees to `cycles`. Tests then move the clock with runFor and compare the
 * recorded cycles, the returned statuses and the world's registry with exact expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim_world.h"

namespace vellumor::sim {
namespace {

using platform::AudioObjectID;
using platform::Duration;
using platform::OSStatus;

// Used both to read the tap's format and to listen for its changes. Adding and removing a listener
// must pass the same address, as it is part of the listener's identity.
constexpr platform::AudioObjectPropertyAddress kTapFormat{
    platform::kAudioTapPropertyFormat, platform::kAudioObjectPropertyScopeGlobal,
    platform::kAudioObjectPropertyElementMain};

// What the IO block saw in one cycle. It holds values rather than a pointer to the audio, so tests
// can look at it after the block has returned.
struct Cycle {
  Duration at;
  const platform::Queue* queue;
  std::uint32_t bytes;
  std::uint32_t channels;
  float firstSample;
};

// A world with one tap wrapped in one aggregate device, and the calls to run it.
struct TapRig {
  explicit TapRig(Scenario scenario = {}) : world(std::move(scenario)) {}

  // The UUID ties the two objects together: it is set on the description before the tap is
  // created, and the device's tap list then names the tap by it. Returns the first nonzero status,
  // in which case no device is created.
  OSStatus createTapAndDevice() {
    auto description = platform::TapDescription::stereoGlobalTapButExcludeProcesses({});
    description.uuid = world.platform().system.makeUuidString();
    if (const OSStatus status = hal.createProcessTap(description, tapID)) return status;
    platform::PropertyDictionary subTap{{platform::kAudioSubTapUIDKey, {description.uuid}}};
    platform::PropertyDictionary device{
        {platform::kAudioAggregateDeviceNameKey, {std::string("Device")}},
        {platform::kAudioAggregateDeviceTapListKey,
         {std::vector<platform::PropertyDictionary>{subTap}}}};
    return hal.createAggregateDevice(device, deviceID);
  }

  // Needs the device from createTapAndDevice. The block captures `this`, so the rig must stay at
  // its address while the world can still run cycles.
  OSStatus startIO() {
    if (const OSStatus status = hal.createIOProcIDWithBlock(
            procID, deviceID, queue,
            [this](const auto&, const platform::AudioBufferList& input, const auto&, auto&,
                   const auto&) {
              const auto& plane = input.buffers.at(0);
              // A plane without data is recorded as -1, which keeps it apart from silence, whose
              // samples are 0.
              cycles.push_back({world.now(), world.currentQueue(), plane.dataByteSize,
                                plane.numberChannels,
                                plane.data ? static_cast<const float*>(plane.data)[0] : -1.0f});
            })) {
      return status;
    }
    return hal.deviceStart(deviceID, procID);
  }

  // `size` goes in as the capacity of `format` and comes back as the number of bytes written,
  // hence the second check. EXPECT is used because gtest's ASSERT macros need a function returning
  // void.
  platform::AudioStreamBasicDescription readFormat() {
    platform::AudioStreamBasicDescription format;
    std::uint32_t size = sizeof(format);
    EXPECT_EQ(hal.getPropertyData(tapID, kTapFormat, size, &format), 0);
    EXPECT_EQ(size, sizeof(format));
    return format;
  }

  // Must stay the first member: `hal` and `queue` are initialised from it, and reverse destruction
  // order lets it outlive them.
  SimWorld world;
  platform::CoreAudioHal& hal = world.platform().coreAudio;
  std::shared_ptr<platform::Queue> queue =
      world.platform().dispatch.makeSerialQueue("tap", platform::QualityOfService::unspecified);
  AudioObjectID tapID = 0;
  AudioObjectID deviceID = 0;
  platform::AudioDeviceIOProcID procID = 0;
  std::vector<Cycle> cycles;
};

// Lets tests use the rig's members directly, with a fresh default scenario for each test. Tests
// that need another scenario build a TapRig themselves.
class CoreAudioTest : public ::testing::Test, public TapRig {};

TEST_F(CoreAudioTest, IOBlocksRunOnTheirQueueAtTheCycleCadenceAndStopWithTheDevice) {
  ASSERT_EQ(createTapAndDevice(), 0);
  ASSERT_EQ(startIO(), 0);
  auto main = world.platform().dispatch.mainQueue();
  std::size_t atStop = 0;
  // Stops the device from an item within the run, so 900 ms of virtual time remain in which a late
  // cycle would show up.
  main->asyncAfter(100ms, [&] {
    EXPECT_EQ(hal.deviceStop(deviceID, procID), 0);
    atStop = cycles.size();
  });
  world.runFor(1s);
  // The ninth cycle is due at 96 ms and the tenth would be at about 106.7 ms, after the stop at
  // 100 ms.
  EXPECT_EQ(atStop, 9u);  // 512 frames at 48 kHz: one cycle every 10.67 ms
  EXPECT_EQ(cycles.size(), atStop);
  // A cycle is delivered once its frames have passed, so the first comes one full cycle after the
  // start: 512 / 48000 s, rounded up to a whole nanosecond.
  EXPECT_EQ(cycles.at(0).at, Duration(10666667ns));
  EXPECT_EQ(cycles.at(0).queue, queue.get());
  // Interleaved stereo floats take 2 * 4 = 8 bytes per frame, all in one plane.
  EXPECT_EQ(cycles.at(0).bytes, 512u * 8u);
  EXPECT_EQ(cycles.at(0).channels, 2u);
  EXPECT_EQ(world.coreAudio().ioCyclesDelivered, 9u);
}

TEST_F(CoreAudioTest, TheRegistryShowsWhatIsLiveAndEveryCallInOrder) {
  ASSERT_EQ(createTapAndDevice(), 0);
  ASSERT_EQ(startIO(), 0);
  auto listener = std::make_shared<const platform::AudioObjectPropertyListenerBlock>(
      [](std::uint32_t, const platform::AudioObjectPropertyAddress*) {});
  ASSERT_EQ(hal.addPropertyListenerBlock(tapID, kTapFormat, queue, listener), 0);
  // Held by reference through the teardown below, so the later checks see the registry as it is
  // then and not a snapshot.
  const HalRegistry& registry = world.coreAudio();
  EXPECT_EQ(registry.taps.size(), 1u);
  EXPECT_EQ(registry.devices.size(), 1u);
  ASSERT_EQ(registry.listeners.size(), 1u);
  EXPECT_EQ(registry.listeners[0].queue, queue.get());
  EXPECT_EQ(registry.listeners[0].listener, listener.get());
  ASSERT_EQ(registry.ioProcs.size(), 1u);
  EXPECT_TRUE(registry.ioProcs[0].running);

  // A listener is identified by its object, address, queue and block together.
  auto otherQueue =
      world.platform().dispatch.makeSerialQueue("other", platform::QualityOfService::unspecified);
  // The wrong queue must leave the listener registered; the next line proves it by removing it
  // successfully.
  EXPECT_NE(hal.removePropertyListenerBlock(tapID, kTapFormat, otherQueue, listener), 0);
  EXPECT_EQ(hal.removePropertyListenerBlock(tapID, kTapFormat, queue, listener), 0);
  EXPECT_EQ(hal.deviceStop(deviceID, procID), 0);
  EXPECT_EQ(hal.destroyIOProcID(deviceID, procID), 0);
  EXPECT_EQ(hal.destroyAggregateDevice(deviceID), 0);
  EXPECT_EQ(hal.destroyProcessTap(tapID), 0);
  // Destroying the tap a second time is an error, yet the call is still logged, which is why the
  // expected names end with destroyProcessTap twice.
  EXPECT_EQ(hal.destroyProcessTap(tapID), platform::kAudioHardwareBadObjectError);

  EXPECT_TRUE(registry.taps.empty());
  EXPECT_TRUE(registry.devices.empty());
  EXPECT_TRUE(registry.listeners.empty());
  EXPECT_TRUE(registry.ioProcs.empty());
  std::vector<std::string> names;
  for (const auto& call : registry.calls) names.push_back(call.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "createProcessTap", "createAggregateDevice", "createIOProcIDWithBlock",
                       "deviceStart", "addPropertyListenerBlock", "removePropertyListenerBlock",
                       "removePropertyListenerBlock", "deviceStop", "destroyIOProcID",
                       "destroyAggregateDevice", "destroyProcessTap", "destroyProcessTap"}));
  // The create calls are logged with the ID they handed out, although the caller did not know it
  // when calling.
  EXPECT_EQ(registry.calls.front().object, tapID);
  EXPECT_EQ(registry.calls[1].object, deviceID);
}

// The call's name as a plain string: GCC 12 at -O3 takes std::string members of a table's
// temporaries for uninitialised.
struct InjectionCase {
  const char* call;
  OSStatus status;
  // Counts calls of that name from 1; 0 makes all of them fail.
  int occurrence;
  std::vector<OSStatus> statusesOfThreeCalls;
};

class InjectedStatusTest : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(InjectedStatusTest, TheNamedCallFailsWhereAskedAndChangesNothing) {
  Scenario scenario;
  scenario.coreAudio.injectedStatuses = {
      {GetParam().call, GetParam().status, GetParam().occurrence}};
  SimWorld world{scenario};
  auto& hal = world.platform().coreAudio;
  std::vector<OSStatus> statuses;
  for (int i = 0; i < 3; ++i) {
    AudioObjectID tapID = 0;
    statuses.push_back(hal.createProcessTap({}, tapID));
    // The ID must stay 0 exactly when the call fails, so a failure hands out no object.
    EXPECT_EQ(tapID == 0, statuses.back() != 0);
  }
  EXPECT_EQ(statuses, GetParam().statusesOfThreeCalls);
  EXPECT_EQ(world.coreAudio().calls.size(), 3u);
  EXPECT_EQ(world.coreAudio().calls.at(1).status, statuses.at(1));
}

// The second case fails just the middle call. The third names a call the test does not make, so
// createProcessTap must be unaffected.
INSTANTIATE_TEST_SUITE_P(
    Occurrences, InjectedStatusTest,
    ::testing::Values(InjectionCase{"createProcessTap", -50, 0, {-50, -50, -50}},
                      InjectionCase{"createProcessTap", 1852797029, 2, {0, 1852797029, 0}},
                      InjectionCase{"deviceStart", -50, 0, {0, 0, 0}}));

// Runs the same sequence of eleven calls once per name, with that call failing. Later calls may
// fail as a consequence, for example deviceStart without a device, so just the first failure in
// the log is compared.
TEST_F(CoreAudioTest, EachCallCanBeMadeToFailByName) {
  for (const std::string call :
       {"createAggregateDevice", "getPropertyData", "addPropertyListenerBlock",
        "createIOProcIDWithBlock", "deviceStart", "deviceStop", "destroyIOProcID",
        "removePropertyListenerBlock", "destroyAggregateDevice", "destroyProcessTap"}) {
    Scenario scenario;
    scenario.coreAudio.injectedStatuses = {{call, -1, 0}};
    SimWorld failing{scenario};
    auto& h = failing.platform().coreAudio;
    auto q = failing.platform().dispatch.makeSerialQueue("q", {});
    auto listener = std::make_shared<const platform::AudioObjectPropertyListenerBlock>(
        [](std::uint32_t, const platform::AudioObjectPropertyAddress*) {});
    AudioObjectID tap = 0;
    AudioObjectID device = 0;
    platform::AudioDeviceIOProcID proc = 0;
    platform::AudioStreamBasicDescription format;
    std::uint32_t size = sizeof(format);
    // Statuses are read from the log afterwards. The order matters: things are used after they are
    // made and before they are destroyed, so no call ahead of the injected one fails by itself.
    // The destroyProcessTap case checks this for the ten calls before it.
    h.createProcessTap({}, tap);
    h.createAggregateDevice({}, device);
    h.getPropertyData(tap, kTapFormat, size, &format);
    h.addPropertyListenerBlock(tap, kTapFormat, q, listener);
    h.createIOProcIDWithBlock(proc, device, q, [](auto&&...) {});
    h.deviceStart(device, proc);
    h.deviceStop(device, proc);
    h.destroyIOProcID(device, proc);
    h.removePropertyListenerBlock(tap, kTapFormat, q, listener);
    h.destroyAggregateDevice(device);
    h.destroyProcessTap(tap);
    const auto& calls = failing.coreAudio().calls;
    const auto firstFailure = std::find_if(
        calls.begin(), calls.end(), [](const HalCall& logged) { return logged.status != 0; });
    ASSERT_NE(firstFailure, calls.end()) << call;
    EXPECT_EQ(firstFailure->name, call);
    EXPECT_EQ(firstFailure->status, -1);
  }
}

TEST(CoreAudioFormatTest, AFormatChangeRunsListenersOnTheirQueueThenCyclesUseTheNewFormat) {
  Scenario scenario;
  scenario.coreAudio.formatChanges = {{50ms, floatInterleavedDescription(44100.0, 1)}};
  scenario.coreAudio.signal = Signal::fromSamples({0.25f});
  TapRig t{scenario};
  ASSERT_EQ(t.createTapAndDevice(), 0);
  std::vector<std::string> events;
  auto listener = std::make_shared<const platform::AudioObjectPropertyListenerBlock>(
      [&](std::uint32_t count, const platform::AudioObjectPropertyAddress* addresses) {
        EXPECT_EQ(t.world.currentQueue(), t.queue.get());
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(addresses[0], kTapFormat);
        // Records how many cycles had run by then, which fixes the listener's place among them.
        events.push_back("listener, then " + std::to_string(t.cycles.size()) + " cycles");
      });
  ASSERT_EQ(t.hal.addPropertyListenerBlock(t.tapID, kTapFormat, t.queue, listener), 0);
  EXPECT_EQ(t.readFormat().sampleRate, 48000.0);
  ASSERT_EQ(t.startIO(), 0);
  t.world.runFor(100ms);
  // Cycles at 48 kHz fall at about 10.7, 21.3, 32 and 42.7 ms. The fifth would be at 53.3 ms,
  // after the change at 50 ms.
  EXPECT_EQ(events, std::vector<std::string>{"listener, then 4 cycles"});
  EXPECT_EQ(t.readFormat().sampleRate, 44100.0);
  EXPECT_EQ(t.readFormat().channelsPerFrame, 1u);
  ASSERT_GT(t.cycles.size(), 5u);
  EXPECT_EQ(t.cycles.at(3).bytes, 512u * 8u);
  // The new format is mono, so a frame is one 4-byte float.
  EXPECT_EQ(t.cycles.at(4).bytes, 512u * 4u);
  // The cadence starts afresh at the change instead of finishing the cycle that was under way.
  EXPECT_EQ(t.cycles.at(4).at, Duration(50ms) + Duration(11609978ns));  // 512 / 44.1 kHz
  EXPECT_EQ(t.cycles.at(4).firstSample, 0.25f);
}

TEST(CoreAudioFormatTest, UnusableTapFormatsAreReportedAsTheyAre) {
  struct Case {
    platform::AudioStreamBasicDescription format;
    bool delivers;
  };
  // Keeps a valid rate, so cycles still have a cadence but their planes are empty.
  auto zeroBytes = floatInterleavedDescription(48000.0, 2);
  zeroBytes.bytesPerFrame = 0;
  // A rate of 0 gives no cadence, so no cycle arrives, though starting the device still succeeds.
  // Zero bytes per frame gives cycles of 0 bytes. In both cases the format must read back
  // unchanged.
  for (const Case& c : {Case{floatInterleavedDescription(0.0, 2), false}, Case{zeroBytes, true}}) {
    Scenario scenario;
    scenario.coreAudio.tapFormat = c.format;
    TapRig t{scenario};
    ASSERT_EQ(t.createTapAndDevice(), 0);
    const auto read = t.readFormat();
    EXPECT_EQ(read.sampleRate, c.format.sampleRate);
    EXPECT_EQ(read.bytesPerFrame, c.format.bytesPerFrame);
    ASSERT_EQ(t.startIO(), 0);
    t.world.runFor(100ms);
    EXPECT_EQ(!t.cycles.empty(), c.delivers);
    for (const Cycle& cycle : t.cycles) EXPECT_EQ(cycle.bytes, 0u);
  }
}

TEST_F(CoreAudioTest, ADeviceWithoutALiveTapDeliversNothing) {
  ASSERT_EQ(createTapAndDevice(), 0);
  // The tap goes after the device that lists it was made, so the device stays valid and starts
  // without error but has no source.
  ASSERT_EQ(hal.destroyProcessTap(tapID), 0);
  ASSERT_EQ(startIO(), 0);
  world.runFor(100ms);
  EXPECT_TRUE(cycles.empty());
}

}  // namespace
}  // namespace vellumor::sim
