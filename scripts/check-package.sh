#!/usr/bin/env bash
# Builds the release .deb and checks it with lintian, which must report no error and no warning.
# Installs what is missing first. Prints lintian's findings (informational ones included).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
cmake --preset release >/dev/null
cmake --build --preset release
(cd build/release && cpack --config CPackConfig.cmake >/dev/null)
deb=$(ls build/release/vellumor-audio-capture_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
lintian --fail-on error,warning --display-info --pedantic "$deb"
echo "lintian: no error and no warning on $deb"
