#!/usr/bin/env bash
# Puts the virtual speaker in a room with the virtual microphone: what the speaker plays (its
# monitor) is played into the microphone's feed LATENCY_MS later and GAIN_DB quieter, beside
# whatever else is played there. The same recipe on PulseAudio and on PipeWire's PulseAudio
# service; prints the loopback's module index, and `pactl unload-module INDEX` takes the echo away.
# The loopback keeps its rate as it starts (no adjustment): a room's echo does not drift.
# Usage: scripts/pulse/echo-loopback.sh [LATENCY_MS [GAIN_DB [SPEAKER_SINK]]]
set -euo pipefail
latency=${1:-60}
gain=${2:--10}
speaker=${3:-vellumor_speaker}
module=$(pactl load-module module-loopback source="$speaker.monitor" sink=vellumor_mic_feed \
  latency_msec="$latency" adjust_time=0 source_dont_move=true sink_dont_move=true)
# The module takes no volume: it goes on its playback stream, found by its owner module. A volume
# in dB is the amplitude's (-10 dB: 68 % on the cubic percent scale).
for _ in $(seq 50); do
  input=$(LC_ALL=C pactl list sink-inputs | awk -v module="$module" '
    /^Sink Input #/ {id = substr($3, 2)}
    /Owner Module:/ && $3 == module {print id}')
  [[ -n $input ]] && break
  sleep 0.1
done
if [[ -z $input ]] || ! pactl -- set-sink-input-volume "$input" "${gain}dB"; then
  pactl unload-module "$module"
  echo "echo-loopback: the loopback's playback stream did not appear" >&2
  exit 1
fi
echo "$module"
