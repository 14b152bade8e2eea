#!/usr/bin/env bash
# Runs every fuzzer for longer than the test suite does, growing the corpus in fuzz/corpus/.
# Usage: scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default: 600)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
scripts/install-deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
for corpus in fuzz/corpus/*/; do
  fuzzer=$(basename "$corpus")
  echo "== $fuzzer for ${seconds} s" >&2
  (cd build/fuzz/fuzz && "./$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    "../../../$corpus")
done
