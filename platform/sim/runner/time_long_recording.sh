#!/bin/bash
# Times one hour of virtual recording with both sides delivering audio, on the simulated Mac.
# Usage: time_long_recording.sh PATH_TO_vellumor-audio-capture-sim [EXTRA RUNNER OPTIONS...]
# Prints the bytes of PCM produced, the runner's exit status, and wall-clock and CPU seconds.
set -uo pipefail
runner="$1"
shift
TIMEFORMAT='wall seconds: %R, cpu seconds: %U user + %S system'
{ time {
  bytes=$("$runner" --run-length 3601 --sigint-at 3600 \
    --mic-signal tone:440:0.3 --tap-signal tone:1000:0.5 --sck-signal tone:1000:0.5 "$@" -- \
    2>/dev/null | wc -c)
  status=$?
} ; } 2>&1
echo "pcm bytes: $bytes (one hour is $((3600 * 64000)))"
echo "exit status: $status"
