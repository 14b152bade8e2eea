#pragma once

#include "platform/sim/scenario.h"

namespace vellumor::sim {

// Every side audible at its own rate, a route change to another microphone format and a tap
// format change on the way, off clocks with jitter and stalls, and SIGINT at 3 s: a run that
// exercises every delivery path.
inline Scenario eventfulScenario(platform::OperatingSystemVersion version = {15, 0, 0}) {
  Scenario scenario;
  scenario.osVersion = version;
  scenario.interruptTimes = {3s};
  scenario.microphone.format = {44100.0, 2};
  scenario.microphone.signal = Signal::tone(300.0, 0.4f);
  scenario.microphone.configurationChanges = {{1200ms, MicrophoneFormat{16000.0, 1}}};
  scenario.coreAudio.signal = Signal::tone(1000.0, 0.2f);
  scenario.coreAudio.formatChanges = {{1700ms, floatInterleavedDescription(96000.0, 2)}};
  scenario.screenCapture.signal = Signal::tone(700.0, 0.2f);
  scenario.screenCapture.startDelay = 30ms;
  // Clocks off the host's, seeded jitter and a stall on every device.
  scenario.microphone.timing = {-250.5, 9ms, {{2s, 150ms}}, 0};
  scenario.coreAudio.timing = {400.0, 4ms, {{2200ms, 90ms}}, 0};
  scenario.screenCapture.timing = {120.0, 15ms, {{1500ms, 200ms}}, 0};
  return scenario;
}

}  // namespace vellumor::sim
