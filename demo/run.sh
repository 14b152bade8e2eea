#!/usr/bin/env bash
# The demo: on a private PulseAudio server, a sentence is spoken into the virtual microphone and,
# while it goes on, another is played through the virtual speaker. The tool records both through the
# Node.js client; the result is demo.wav (listen to it) and demo.png (both channels on one time axis,
# the periods where the speech gate muted the microphone shaded).
# Usage: demo/run.sh [OUTPUT_FOLDER]   (default: demo/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=$(cd "${1:-$root/demo}" && pwd)
cd "$root"

scripts/install-deps.sh demo
if ! command -v pulseaudio >/dev/null; then
  echo "demo: the PulseAudio daemon is needed for the private server (apt-get install pulseaudio)" >&2
  exit 1
fi
[[ -f build/release/build.ninja ]] || cmake --preset release >&2
cmake --build --preset release --target vellumor-audio-capture >&2
(cd clients/node && npm ci --no-audit --no-fund --silent && npm run --silent build) >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumor-demo.XXXXXX")
# shellcheck disable=SC2317  # run by the EXIT trap
finish() {
  scripts/pulse/stop-private-server.sh "$work/pulse"
  rm -rf "$work"
}
trap finish EXIT
scripts/pulse/start-private-server.sh "$work/pulse"
export PULSE_SERVER=unix:$work/pulse/native

espeak-ng -v en-us -s 150 -w "$work/mic.wav" \
  "Hello, can you hear me? I am talking into the microphone, and I will keep on talking for a while, even while you answer."
espeak-ng -v en-gb-x-rp -s 160 -w "$work/speaker.wav" \
  "Yes, I can hear you. This is the other side of the call."

timeline=$(node demo/record.mjs build/release/vellumor-audio-capture "$output/demo.wav" \
  "$work/mic.wav" "$work/speaker.wav")
/usr/bin/python3 demo/plot.py "$output/demo.wav" "$output/demo.png" "$work/mic.wav" "$timeline"
echo "demo: wrote $output/demo.wav and $output/demo.png" >&2
