// The process tap's path with any stream format the HAL could report, any IO cycle size and a
// format change under way: the capture starts or refuses, converts or drops each buffer, and stops.

#include <chrono>

#include "capture/system/core_audio_tap_capture.h"
#include "fuzz/fuzz_input.h"
#include "platform/sim/sim_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  using vellumor::platform::AudioStreamBasicDescription;
  vellumor::fuzz::FuzzInput input(data, size);
  vellumor::sim::Scenario scenario;
  scenario.coreAudio.tapFormat = input.streamDescription<AudioStreamBasicDescription>();
  scenario.coreAudio.framesPerCycle = 1 + input.take<std::uint16_t>() % 4096;
  scenario.coreAudio.signal = vellumor::sim::Signal::tone(440.0, 0.5f);
  scenario.coreAudio.formatChanges.push_back(
      {5ms, input.streamDescription<AudioStreamBasicDescription>()});
  vellumor::sim::SimWorld world(scenario);

  std::size_t samples = 0;
  vellumor::CoreAudioTapCapture capture(
      world.platform(), [&](std::span<const float> taken, double) { samples += taken.size(); });
  if (!capture.start()) {
    world.runFor(20ms);
    capture.stop();
  }
  world.runUntilIdle();
  return 0;
}
