#pragma once

#include "platform/core_audio_hal.h"
#include "platform/tests/contract_harness.h"

namespace vellumor::platform::contract {

// A HAL implementation with its time and a serial queue for its blocks and listeners. Its system
// audio must be playing, so that a started device delivers. Instantiate HalContractTest with it.
class HalUnderTest : public ContractTime {
 public:
  virtual CoreAudioHal& hal() = 0;
  virtual std::shared_ptr<Queue> queue() = 0;
};

class HalContractTest : public ::testing::TestWithParam<Implementation<HalUnderTest>> {
 protected:
  void SetUp() override { subject = GetParam().make(); }
  // No IO block may run once the test is over.
  void TearDown() override {
    if (procID != 0) hal().deviceStop(deviceID, procID);
    if (subject) subject->queue()->sync([] {});
  }
  CoreAudioHal& hal() { return subject->hal(); }

  // A tap, an aggregate device over it and one IO procedure counting its blocks.
  void build();

  std::unique_ptr<HalUnderTest> subject;
  AudioObjectID tapID = kAudioObjectUnknown;
  AudioObjectID deviceID = kAudioObjectUnknown;
  AudioDeviceIOProcID procID = 0;
  std::atomic<int> blocks{0};
  std::atomic<bool> outOfOrder{false};
  double lastSampleTime = -1.0;  // IO queue only
};

}  // namespace vellumor::platform::contract
