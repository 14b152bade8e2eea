#include "pipeline/speech_gate.h"

namespace vellumor {

namespace {
constexpr GateDecision kOpen{GateState::open, 1.0f};
constexpr GateDecision kClosed{GateState::closed, 0.0f};
}  // namespace

GateDecision decideSpeechGate(float systemRms, float threshold, std::int64_t holdoverChunks,
                              SpeechGateCounters counters) {
  if (systemRms > threshold) {
    ++counters.activeChunks;
    counters.silentChunks = 0;
    return kClosed;
  }
  ++counters.silentChunks;
  if (counters.silentChunks > holdoverChunks) {
    counters.activeChunks = 0;
    return kOpen;
  }
  // Within the holdover the gate stays closed only if there was speech to hold over.
  return counters.activeChunks > 0 ? kClosed : kOpen;
}

const char* gateStateName(GateState state) { return state == GateState::open ? "OPEN" : "CLOSED"; }

}  // namespace vellumor
