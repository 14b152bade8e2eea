#!/usr/bin/env bash
# Stops the server that start-private-server.sh started in DIRECTORY and removes the directory.
# Usage: scripts/pulse/stop-private-server.sh DIRECTORY
set -euo pipefail
directory=${1:?usage: $0 DIRECTORY}
if [[ -f $directory/server.pid ]]; then
  pid=$(cat "$directory/server.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
rm -rf "$directory"
