#pragma once

#include <string>
#include <vector>

#include "torture/tool_run.h"

namespace vellumor::torture {

// Checks what must hold after any run, whatever the faults:
//   stdout   — whole 1280-byte chunks, none before "OK started stream-only", no more than one per
//              20 ms tick, nothing at all in the one-shot modes;
//   protocol — every standard-error write is one whole line; the control lines form a legal
//              sequence for the mode (READY first, at most one BACKEND naming the backend the
//              system version calls for, at most one outcome line, "OK stopped" at most once and
//              last) and a probe's answer matches the world's;
//   exit     — the status the last control line demands, or none at all without one;
//   ending   — the run ends by an exit, SIGINT, SIGPIPE or the run length, and by the time its
//              interrupts and waits allow;
//   bounded  — rings within their capacity and no pile-up of pending work.
// Each violation reads "<invariant>: <what happened>". Sanitizer reports stop the process itself.
std::vector<std::string> checkInvariants(const ToolRun& run);

// How a run ended, for tallies: the mode, the kind of its last control line and the ending, such as
// "recording: OK stopped, exit 0".
std::string endingSummary(const ToolRun& run);

}  // namespace vellumor::torture
