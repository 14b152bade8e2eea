// What every implementation of the hardware calls promises: the same statuses for bad ids and
// misuse, IO procedures and listeners that live and die as told, blocks in order on their queue,
// and no block once a stop has returned.

#include <utility>
#include <vector>

#include "platform/tests/hal_contract.h"

namespace vellumor::platform::contract {

namespace {

using namespace std::chrono_literals;

constexpr AudioObjectPropertyAddress kFormatAddress{
    kAudioTapPropertyFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
// Must match no object an implementation hands out, or the bad-id cases would act on a real one.
constexpr AudioObjectID kUnknown = 4242;
constexpr AudioDeviceIOProcID kUnknownProc = 999;

}  // namespace

// The order follows the references: the aggregate names the tap by its uuid, and the IO procedure
// needs the device's id. The device is left stopped. ASSERT_EQ works only in a function returning
// void, so the ids reach the tests through the fixture's members.
void HalContractTest::build() {
  auto description = TapDescription::stereoGlobalTapButExcludeProcesses({});
  description.uuid = "0A1B2C3D-0000-4000-8000-00000000000A";
  ASSERT_EQ(hal().createProcessTap(description, tapID), 0);
  const PropertyDictionary subTap{{kAudioSubTapUIDKey, {description.uuid}},
                                  {kAudioSubTapDriftCompensationKey, {true}}};
  const PropertyDictionary aggregate{{kAudioAggregateDeviceTapListKey, {std::vector{subTap}}}};
  ASSERT_EQ(hal().createAggregateDevice(aggregate, deviceID), 0);
  ASSERT_EQ(hal().createIOProcIDWithBlock(
                procID, deviceID, subject->queue(),
                [this](const AudioTimeStamp&, const AudioBufferList&,
                       const AudioTimeStamp& inputTime, AudioBufferList&, const AudioTimeStamp&) {
                  // Sample times must rise strictly, so a repeated block counts as out of order
                  // too. The starting value of -1 lets a first block at time 0 pass.
                  if (inputTime.sampleTime <= lastSampleTime) {
                    outOfOrder = true;
                  }
                  lastSampleTime = inputTime.sampleTime;
                  // Counted last, so that a test thread which sees the new count also sees a mark
                  // this block set in outOfOrder.
                  ++blocks;
                }),
            0);
}

namespace {

TEST_P(HalContractTest, BadIdsAndMisuseGetTheSameStatuses) {
  build();
  auto queue = subject->queue();
  AudioStreamBasicDescription format;
  auto listener = std::make_shared<const AudioObjectPropertyListenerBlock>(
      [](std::uint32_t, const AudioObjectPropertyAddress*) {});
  const auto sized = [&](AudioObjectID object, AudioObjectPropertyAddress address,
                         std::uint32_t size) {
    return hal().getPropertyData(object, address, size, &format);
  };
  // Kept apart from procID, which TearDown uses to stop the device, so a refused creation cannot
  // disturb that id.
  AudioDeviceIOProcID created = 0;
  const AudioObjectPropertyAddress otherProperty{fourCharCode("xxxx"), 0, 0};
  // The calls run while this table is being built, from top to bottom, since braced initialisers
  // are evaluated in order; the loop below merely compares the results. An IO procedure id the
  // device lacks gives two different statuses: a bad object when destroying it, an illegal
  // operation when starting or stopping it.
  const std::vector<std::pair<const char*, std::pair<OSStatus, OSStatus>>> cases{
      {"destroy an unknown tap", {hal().destroyProcessTap(kUnknown), kAudioHardwareBadObjectError}},
      {"destroy an unknown device",
       {hal().destroyAggregateDevice(kUnknown), kAudioHardwareBadObjectError}},
      {"read a property of an unknown object",
       {sized(kUnknown, kFormatAddress, sizeof format), kAudioHardwareBadObjectError}},
      {"read the tap format of a device",
       {sized(deviceID, kFormatAddress, sizeof format), kAudioHardwareUnknownPropertyError}},
      {"read another property of a tap",
       {sized(tapID, otherProperty, sizeof format), kAudioHardwareUnknownPropertyError}},
      {"read the tap format into too little room",
       {sized(tapID, kFormatAddress, 8), kAudioHardwareBadPropertySizeError}},
      {"listen to an unknown object",
       {hal().addPropertyListenerBlock(kUnknown, kFormatAddress, queue, listener),
        kAudioHardwareBadObjectError}},
      {"listen without a queue",
       {hal().addPropertyListenerBlock(tapID, kFormatAddress, nullptr, listener),
        kAudioHardwareIllegalOperationError}},
      {"remove a listener never added",
       {hal().removePropertyListenerBlock(tapID, kFormatAddress, queue, listener),
        kAudioHardwareIllegalOperationError}},
      {"IO procedure on an unknown device",
       {hal().createIOProcIDWithBlock(created, kUnknown, queue,
                                      [](auto&, auto&, auto&, auto&, auto&) {}),
        kAudioHardwareBadObjectError}},
      {"IO procedure without a block",
       {hal().createIOProcIDWithBlock(created, deviceID, queue, nullptr),
        kAudioHardwareIllegalOperationError}},
      {"destroy an IO procedure the device lacks",
       {hal().destroyIOProcID(deviceID, kUnknownProc), kAudioHardwareBadObjectError}},
      {"start an unknown device",
       {hal().deviceStart(kUnknown, procID), kAudioHardwareBadObjectError}},
      {"stop an unknown device",
       {hal().deviceStop(kUnknown, procID), kAudioHardwareBadObjectError}},
      {"start an IO procedure the device lacks",
       {hal().deviceStart(deviceID, kUnknownProc), kAudioHardwareIllegalOperationError}},
      {"stop an IO procedure the device lacks",
       {hal().deviceStop(deviceID, kUnknownProc), kAudioHardwareIllegalOperationError}},
  };
  for (const auto& [what, statuses] : cases) EXPECT_EQ(statuses.first, statuses.second) << what;
}

TEST_P(HalContractTest, BlocksRunInOrderUntilTheStopAndTheObjectsGoAway) {
  build();
  ASSERT_EQ(hal().deviceStart(deviceID, procID), 0);
  // Several blocks are needed before the order check means anything, since the first has no
  // predecessor.
  ASSERT_TRUE(subject->waitUntil([&] { return blocks.load() >= 5; }));
  ASSERT_EQ(hal().deviceStop(deviceID, procID), 0);
  subject->queue()->sync([] {});  // blocks submitted before the stop have run
  const int atStop = blocks.load();
  // Time for a device that kept running to deliver more. The sync after it runs whatever was
  // queued meanwhile, so a late block would show in the count.
  subject->pass(200ms);
  subject->queue()->sync([] {});
  EXPECT_EQ(blocks.load(), atStop);
  EXPECT_FALSE(outOfOrder);

  // Taken down in the reverse order of build(). Destroying the device or the tap a second time
  // must find its id unknown.
  EXPECT_EQ(hal().destroyIOProcID(deviceID, procID), 0);
  // The device still exists here and lacks just the procedure, hence an illegal operation and not
  // a bad object.
  EXPECT_EQ(hal().deviceStart(deviceID, procID), kAudioHardwareIllegalOperationError);
  // Tells TearDown that there is nothing left to stop; otherwise it would call deviceStop with ids
  // already destroyed.
  procID = 0;
  EXPECT_EQ(hal().destroyAggregateDevice(deviceID), 0);
  EXPECT_EQ(hal().destroyAggregateDevice(deviceID), kAudioHardwareBadObjectError);
  EXPECT_EQ(hal().destroyProcessTap(tapID), 0);
  EXPECT_EQ(hal().destroyProcessTap(tapID), kAudioHardwareBadObjectError);
}

// The four parts are the object, the address, the queue and the listener pointer.
TEST_P(HalContractTest, AListenerIsRemovedOnceByTheSameFourParts) {
  build();
  auto queue = subject->queue();
  auto listener = std::make_shared<const AudioObjectPropertyListenerBlock>(
      [](std::uint32_t, const AudioObjectPropertyAddress*) {});
  // A copy of the block in an object of its own: the same behaviour at another address, which must
  // not count as the same listener.
  auto other = std::make_shared<const AudioObjectPropertyListenerBlock>(*listener);
  ASSERT_EQ(hal().addPropertyListenerBlock(tapID, kFormatAddress, queue, listener), 0);
  EXPECT_EQ(hal().removePropertyListenerBlock(tapID, kFormatAddress, queue, other),
            kAudioHardwareIllegalOperationError);
  // Succeeds only if the refused removal above left the registration in place.
  EXPECT_EQ(hal().removePropertyListenerBlock(tapID, kFormatAddress, queue, listener), 0);
  EXPECT_EQ(hal().removePropertyListenerBlock(tapID, kFormatAddress, queue, listener),
            kAudioHardwareIllegalOperationError);
}

}  // namespace
}  // namespace vellumor::platform::contract
