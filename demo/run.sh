#!/usr/bin/env bash
# The demo: on a private PulseAudio server whose virtual microphone hears the virtual speaker
# through a room (scripts/pulse/echo-loopback.sh: 60 ms later, 10 dB quieter), the far side greets
# through the speaker, the user answers into the microphone and the far side talks over him. The
# tool records the conversation twice through the Node.js client, with the speech gate and with
# echo cancellation; the results are demo.wav and demo-echo-cancel.wav (listen to them) and
# demo.png (the system audio and both right channels on one time axis).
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
scripts/pulse/echo-loopback.sh 60 -10 >/dev/null

espeak-ng -v en-us -s 150 -w "$work/mic.wav" \
  "Yes, I can hear you. I am talking into the microphone, and I will keep on talking for a while, even while you talk over me."
espeak-ng -v en-gb-x-rp -s 160 -w "$work/greeting.wav" \
  "Hello, this is the other side of the call. Can you hear me?"
espeak-ng -v en-gb-x-rp -s 160 -w "$work/reply.wav" \
  "Good. I am talking over you now, through your speakers."

sentences=("$work/mic.wav" "$work/greeting.wav" "$work/reply.wav")
gated=$(node demo/record.mjs build/release/vellumor-audio-capture "$output/demo.wav" \
  "${sentences[@]}")
cancelled=$(node demo/record.mjs build/release/vellumor-audio-capture \
  "$output/demo-echo-cancel.wav" "${sentences[@]}" --echo-cancel)
/usr/bin/python3 demo/plot.py "$output/demo.wav" "$output/demo-echo-cancel.wav" "$output/demo.png" \
  "$work/mic.wav" "$gated" "$cancelled"
echo "demo: wrote $output/demo.wav, $output/demo-echo-cancel.wav and $output/demo.png" >&2
