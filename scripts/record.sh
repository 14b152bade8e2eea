#!/usr/bin/env bash
# Records the microphone and the system audio until Ctrl-C: into a WAV file (16-bit, 16000 Hz,
# stereo: left system audio, right microphone), or, with standard output redirected and no file
# given, to standard output as the tool's raw PCM stream. At a terminal a status line shows the
# elapsed time, a level meter per side, the speech gate and the warnings, the tool's own lines go
# to a log file next to the recording, and a summary follows the stop; elsewhere the tool's lines
# pass through. The front end is scripts/record/record.mjs, on the Node.js client.
# Installs what is missing and builds the release preset and the client first when needed;
# VELLUMOR_AUDIO_CAPTURE_BINARY names another build of the tool to record with instead.
# Where no audio server is reachable, it starts a private one with a virtual speaker and a virtual
# microphone and records from that.
# Usage: scripts/record.sh [--echo-cancel] visit.wav
#        scripts/record.sh [--echo-cancel] > visit.pcm
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "record.sh: $*" >&2; }
usage() {
  say "usage: scripts/record.sh [--echo-cancel] FILE.wav   (a WAV file)"
  say "       scripts/record.sh [--echo-cancel] > FILE.pcm (the raw stream: s16le, 16000 Hz, 2 channels)"
}

wav=
front_end_args=()
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    --echo-cancel) front_end_args+=(--echo-cancel) ;;
    -*) say "unknown option $argument"; usage; exit 2 ;;
    *.wav | *.WAV)
      [[ -z $wav ]] || { say "one file at a time: $wav or $argument?"; exit 2; }
      wav=$argument ;;
    *) say "$argument: the file name must end in .wav; for the raw stream, redirect standard output instead"
      usage; exit 2 ;;
  esac
done
if [[ -z $wav && -t 1 ]]; then
  say "where should the recording go? Name a WAV file, or redirect standard output for the raw stream:"
  usage
  exit 2
fi
[[ -z $wav ]] || front_end_args+=(--wav "$wav")

# Nothing but the recording may reach standard output.
"$root/scripts/install-deps.sh" record >&2
if [[ -n ${VELLUMOR_AUDIO_CAPTURE_BINARY:-} ]]; then
  tool=$VELLUMOR_AUDIO_CAPTURE_BINARY
else
  tool=$root/build/release/vellumor-audio-capture
  (
    cd "$root"
    [[ -f build/release/build.ninja ]] || cmake --preset release
    cmake --build --preset release --target vellumor-audio-capture
  ) >&2
fi
client=$root/clients/node
# Under a lock, so that recordings started at once (the tests) build the client once.
(
  flock 9
  cd "$client"
  [[ -d node_modules ]] || npm ci --no-audit --no-fund --silent
  if [[ ! -f dist/src/index.js || -n $(find src -newer dist/src/index.js -print -quit) ]]; then
    npm run --silent build
  fi
) 9<"$client/package.json" >&2

private_server=
# shellcheck disable=SC2317  # run by the EXIT trap
stop_private_server() { [[ -z $private_server ]] || "$root/scripts/pulse/stop-private-server.sh" "$private_server"; }
trap stop_private_server EXIT

if ! pactl info >/dev/null 2>&1; then
  private_server=$(mktemp -d "${TMPDIR:-/tmp}/vellumor-pulse.XXXXXX")
  "$root/scripts/pulse/start-private-server.sh" "$private_server"
  export PULSE_SERVER=unix:$private_server/native
  say "no audio server was reachable, so a private PulseAudio server runs for this recording."
  say "  system audio (left):  PULSE_SERVER=$PULSE_SERVER paplay -d vellumor_speaker FILE.wav"
  say "  microphone (right):   PULSE_SERVER=$PULSE_SERVER paplay -d vellumor_mic_feed FILE.wav"
fi

# The front end runs as a child so that the private server can be stopped after it; an interrupt
# sent to this script alone is passed on to it. (Ctrl-C reaches the front end and the tool too.)
node "$root/scripts/record/record.mjs" "$tool" "${front_end_args[@]}" &
child=$!
trap 'kill -INT "$child" 2>/dev/null || true' INT TERM HUP
status=0
while true; do
  wait "$child" && status=0 || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
