#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/scenario.h"

namespace vellumor::sim {

// Faults chosen by a seed. Every decision comes from one generator seeded with `seed`, so the same
// seed on the same scenario always makes the same faults and a failing run replays exactly.
//
// The plan picks the system version, then sets the scenario's own fault knobs within its run
// length: HAL statuses on chosen calls, tap and microphone formats (nonsense ones included) and
// their changes, route changes, late or missing permission answers, failing or stalling
// ScreenCaptureKit calls, odd sample buffers, short writes and a closing standard output, and
// SIGINTs (none, one or several, early ones and bursts among them). A "stall" is a wait that
// answers only after the run is over.
//
// Returns one line per decision, in the order they were drawn.
std::vector<std::string> addSeededFaults(std::uint64_t seed, Scenario& scenario);

}  // namespace vellumor::sim
