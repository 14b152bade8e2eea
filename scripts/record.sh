#!/usr/bin/env bash
# Records the microphone and the system audio to standard output as raw PCM (s16le, 16000 Hz,
# 2 channels: left system audio, right microphone) until Ctrl-C (SIGINT); status lines go to
# standard error. Installs what is missing and builds the release preset first when needed.
# Where no audio server is reachable, it starts a private one with a virtual speaker and a virtual
# microphone and records from that. Arguments are passed on to the tool.
# Usage: scripts/record.sh > visit.pcm
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

say() { echo "record.sh: $*" >&2; }

scripts/install-deps.sh build
tool=build/release/vellumor-audio-capture
[[ -f build/release/build.ninja ]] || cmake --preset release >&2
cmake --build --preset release --target vellumor-audio-capture >&2

private_server=
# shellcheck disable=SC2317  # run by the EXIT trap
stop_private_server() { [[ -z $private_server ]] || scripts/pulse/stop-private-server.sh "$private_server"; }
trap stop_private_server EXIT

if ! pactl info >/dev/null 2>&1; then
  private_server=$(mktemp -d "${TMPDIR:-/tmp}/vellumor-pulse.XXXXXX")
  scripts/pulse/start-private-server.sh "$private_server"
  export PULSE_SERVER=unix:$private_server/native
  say "no audio server was reachable, so a private PulseAudio server runs for this recording."
  say "  system audio (left):  PULSE_SERVER=$PULSE_SERVER paplay -d vellumor_speaker FILE.wav"
  say "  microphone (right):   PULSE_SERVER=$PULSE_SERVER paplay -d vellumor_mic_feed FILE.wav"
fi

# The tool runs as a child so that the private server can be stopped after it; an interrupt sent to
# this script alone is passed on to it.
"$tool" "$@" &
child=$!
trap 'kill -INT "$child" 2>/dev/null || true' INT TERM
status=0
while true; do
  wait "$child" && status=0 || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
