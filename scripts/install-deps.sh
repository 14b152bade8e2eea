#!/usr/bin/env bash
# Installs the Debian packages the tool and its tests need, only those that are missing.
# Usage: scripts/install-deps.sh [build|record|test|package|demo]   (default: build)
set -euo pipefail

build_packages=(g++ cmake ninja-build pkg-config libspeexdsp-dev libpulse-dev scdoc)
run_packages=(pulseaudio-utils)
# The tests run every server test on a private PulseAudio daemon and on a private PipeWire stack
# (pipewire, wireplumber and pipewire-pulse on a D-Bus session bus of its own); the PipeWire
# packages install beside the PulseAudio daemon without replacing it. clang builds the fuzzers;
# espeak-ng renders the talkers of the echo-cancellation tests. The release smoke test builds the
# package (dpkg-dev, file) and judges its recording with python3. The record command's test drives
# it in a terminal (tmux) and opens its WAV file with sox.
test_packages=(pulseaudio pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon googletest
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev espeak-ng dpkg-dev file
  python3 tmux sox)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The Node.js client, and the record command's front end on it, need Node 18 or later; a newer one
# installed some other way is kept.
node_packages=()
command -v node >/dev/null && command -v npm >/dev/null || node_packages=(nodejs npm)
package_packages=(dpkg-dev file lintian)
demo_packages=(espeak-ng python3-matplotlib)

mode=${1:-build}
wanted=("${build_packages[@]}" "${run_packages[@]}")
case "$mode" in
  record) wanted+=("${node_packages[@]}") ;;
  test) wanted+=("${test_packages[@]}" "${node_packages[@]}") ;;
  package) wanted+=("${package_packages[@]}") ;;
  demo) wanted+=("${demo_packages[@]}" "${node_packages[@]}") ;;
esac
if [[ $mode != test ]] && ! installed pipewire-pulse; then
  # The daemon for the private server used when no audio server is reachable; a desktop running
  # PipeWire's PulseAudio service already has its server.
  wanted+=(pulseaudio)
fi

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then
    sudo=(sudo)
  else
    echo "Missing packages: ${missing[*]}. Run this as root (or install sudo)." >&2
    exit 1
  fi
else
  sudo=()
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
