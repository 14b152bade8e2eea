#!/usr/bin/env bash
# Runs the whole test suite: everything under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# threaded tests under ThreadSanitizer, then each fuzzer for a few seconds, then a smoke test of the
# release build and its package, then the Node.js client's tests against the tool and the simulated
# runner built for AddressSanitizer, and the record command's own. Installs what is missing first,
# and builds the Node.js client before the presets, as the record command's tests run on it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

(cd clients/node && npm ci --no-audit --no-fund && npm run build)

jobs=$(nproc)
for preset in asan tsan fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done

# The executable a host installs, with the shipped flags, and its package.
scripts/release-smoke.sh

(cd clients/node && npm test)
node --test scripts/record/tests/
