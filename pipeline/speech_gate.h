#pragma once

#include <cstdint>

namespace vellumor {

enum class GateState { open, closed };

// What the gate does to the microphone of one chunk: passes it (1.0) or mutes it (0.0).
struct GateDecision {
  GateState state;
  float gain;
};

// The gate's memory between chunks. Owned by the mixer's timer queue.
struct SpeechGateCounters {
  std::int64_t& activeChunks;  // loud system chunks since the gate last reopened
  std::int64_t& silentChunks;  // consecutive system chunks at or below the threshold
};

// Decides the gate for one chunk from the system side's loudness and updates the counters. The
// microphone stays muted while the system side is above `threshold` (strictly; NaN counts as
// silent) and for `holdoverChunks` silent chunks after.
GateDecision decideSpeechGate(float systemRms, float threshold, std::int64_t holdoverChunks,
                              SpeechGateCounters counters);

const char* gateStateName(GateState state);

}  // namespace vellumor
