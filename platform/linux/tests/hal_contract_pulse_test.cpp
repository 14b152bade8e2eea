// The HAL contract on the PulseAudio implementation, against a private server whose speaker plays.

#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/private_pulse_server.h"
#include "platform/tests/hal_contract.h"

namespace vellumor::platform::contract {
namespace {

// Members are destroyed in reverse order of declaration, so the platform goes before the server it
// is connected to.
class PulseHal final : public OnWallClock<HalUnderTest> {
 public:
  PulseHal() {
    // A constructor cannot hold a fatal ASSERT, so the failure is only recorded and construction
    // goes on.
    if (!server_.start()) ADD_FAILURE() << "the private server did not start";
    server_.playTone(test::kSpeakerSink, 440.0, 0.5, 30.0);
    // The server's constructor sets the environment variables that tell a PulseAudio client where
    // to connect, so the platform must be made after it.
    platform_ = std::make_unique<LinuxPlatform>();
    queue_ = platform_->platform().dispatch.makeSerialQueue("contract.io");
  }
  CoreAudioHal& hal() override { return platform_->platform().coreAudio; }
  std::shared_ptr<Queue> queue() override { return queue_; }

 private:
  vellumor::test::PrivatePulseServer server_;
  std::unique_ptr<LinuxPlatform> platform_;
  std::shared_ptr<Queue> queue_;
};

INSTANTIATE_TEST_SUITE_P(Contract, HalContractTest,
                         ::testing::Values(Implementation<HalUnderTest>{
                             "Pulse",
                             [] { return std::unique_ptr<HalUnderTest>(new PulseHal()); }}),
                         implementationName<HalUnderTest>);

}  // namespace
}  // namespace vellumor::platform::contract
