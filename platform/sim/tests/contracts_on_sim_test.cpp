// The dispatch and HAL contracts on the simulated platform, in virtual time.

#include "platform/sim/sim_world.h"
#include "platform/tests/dispatch_contract.h"
#include "platform/tests/hal_contract.h"

namespace vellumor::platform::contract {
namespace {

using namespace std::chrono_literals;

// Puts a contract's subject on virtual time. Both contracts share this clock handling, and the
// derived classes add the accessors for the service under test.
template <typename Subject>
class OnSimWorld : public Subject {
 public:
  explicit OnSimWorld(sim::Scenario scenario = {}) : world(std::move(scenario)) {}
  Duration now() override { return world.now(); }
  // Tests `done` before each 1 ms step and once more after the loop, so a condition that comes
  // true in the last step before the 10 s virtual deadline still counts. Stepping the world is
  // what lets the awaited events run.
  bool waitUntil(const std::function<bool()>& done) override {
    for (const auto deadline = world.now() + 10s; world.now() < deadline; world.runFor(1ms)) {
      if (done()) return true;
    }
    return done();
  }
  void pass(Duration time) override { world.runFor(time); }

  sim::SimWorld world;
};

class SimDispatch final : public OnSimWorld<DispatchUnderTest> {
 public:
  Dispatch& dispatch() override { return world.platform().dispatch; }
};

class SimHal final : public OnSimWorld<HalUnderTest> {
 public:
  SimHal() : OnSimWorld(playing()) {}
  CoreAudioHal& hal() override { return world.platform().coreAudio; }
  std::shared_ptr<Queue> queue() override { return queue_; }

 private:
  // Static because it builds the base class's argument, before this object's own members exist.
  static sim::Scenario playing() {
    sim::Scenario scenario;
    scenario.coreAudio.signal = sim::Signal::tone(440.0, 0.5f);
    return scenario;
  }
  // Initialised after the base class, so `world` already exists here. For the same reason the
  // queue reference is dropped before `world` is destroyed.
  std::shared_ptr<Queue> queue_ = world.platform().dispatch.makeSerialQueue("contract.io");
};

INSTANTIATE_TEST_SUITE_P(Contract, DispatchContractTest,
                         ::testing::Values(Implementation<DispatchUnderTest>{
                             "Simulated",
                             [] { return std::unique_ptr<DispatchUnderTest>(new SimDispatch()); }}),
                         implementationName<DispatchUnderTest>);

INSTANTIATE_TEST_SUITE_P(Contract, HalContractTest,
                         ::testing::Values(Implementation<HalUnderTest>{
                             "Simulated",
                             [] { return std::unique_ptr<HalUnderTest>(new SimHal()); }}),
                         implementationName<HalUnderTest>);

}  // namespace
}  // namespace vellumor::platform::contract
