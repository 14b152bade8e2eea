#!/usr/bin/env bash
# Installs the Debian packages the tool and its tests need, only those that are missing.
# Usage: scripts/install-deps.sh [build|test]   (default: build)
set -euo pipefail

build_packages=(g++ cmake ninja-build pkg-config libspeexdsp-dev libpulse-dev)
run_packages=(pulseaudio-utils)
# The tests run every server test on a private PulseAudio daemon and on a private PipeWire stack
# (pipewire, wireplumber and pipewire-pulse on a D-Bus session bus of its own); the PipeWire
# packages install beside the PulseAudio daemon without replacing it.
test_packages=(pulseaudio pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon googletest
  libgtest-dev libgmock-dev libbenchmark-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

wanted=("${build_packages[@]}" "${run_packages[@]}")
if [[ "${1:-build}" == test ]]; then
  wanted+=("${test_packages[@]}")
elif ! installed pipewire-pulse; then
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
