#!/usr/bin/env bash
# Measures the tool against ffmpeg, GStreamer and parec+sox on a private PulseAudio server it starts
# itself. Installs what is missing, builds the tool, and writes results/compare-<time>/.
# Usage: bench/compare/run.sh [--only NAME...] [--rounds N] [--keep-audio]   (BUILD_DIR overrides
# build/bench)
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh test
packages=(ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-pulseaudio sox python3 python3-numpy python3-matplotlib)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build=${BUILD_DIR:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target vellumor-audio-capture resample_stdin
results="results/compare-$(date -u +%Y%m%dT%H%M%SZ)"
/usr/bin/python3 bench/compare/compare.py --tool "$build/vellumor-audio-capture" \
  --resampler "$build/bench/compare/resample_stdin" --results "$results" "$@"
echo "Results in $results" >&2
