#!/usr/bin/env bash
# Kills the audio server COUNT times while a recording starts and COUNT times while it runs, on
# PulseAudio and on PipeWire, with the tool built under AddressSanitizer + UndefinedBehaviorSanitizer
# (the test suite runs ten of each).
# Usage: scripts/pulse/kill-cycles.sh [COUNT]   (default: 50)
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset asan >/dev/null
cmake --build --preset asan --target linux_server_loss_cycles_test
VELLUMOR_KILL_CYCLES=${1:-50} build/asan/platform/linux/tests/linux_server_loss_cycles_test
