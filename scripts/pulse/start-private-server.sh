#!/usr/bin/env bash
# Starts a PulseAudio server of our own in DIRECTORY (its runtime directory and home), with the
# virtual devices of virtual-devices.pa, and returns once it answers. Its pid goes to
# DIRECTORY/server.pid. Clients reach it with PULSE_SERVER=unix:DIRECTORY/native.
# Usage: scripts/pulse/start-private-server.sh DIRECTORY
set -euo pipefail
directory=${1:?usage: $0 DIRECTORY}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$directory"

export PULSE_RUNTIME_PATH=$directory XDG_RUNTIME_DIR=$directory HOME=$directory
unset PULSE_SERVER
nohup pulseaudio --daemonize=no -n -F "$here/virtual-devices.pa" --exit-idle-time=-1 \
  --realtime=no --high-priority=no --log-target=stderr >"$directory/server.log" 2>&1 </dev/null &
echo $! >"$directory/server.pid"

for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then exit 0; fi
  if ! kill -0 "$(cat "$directory/server.pid")" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "The private PulseAudio server did not come up; see $directory/server.log" >&2
exit 1
