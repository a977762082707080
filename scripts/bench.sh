#!/usr/bin/env bash
# Builds and runs the benchmarks on a private virtual display; prints the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh" test
BUILD_DIR=$build "$root/scripts/build.sh" -DVELMORA_TESTS=ON -DVELMORA_DEMO=ON
"$root/scripts/with-display.sh" "$build/bench/engine_bench" "$@" 2>/dev/null
