#!/usr/bin/env bash
# Builds and runs the benchmarks on a private virtual display; prints the figures.
#   scripts/bench.sh [--gtest_filter=...]       the figures in the engine (start-up, switch, clipboard, memory)
#   scripts/bench.sh compare [compare.py ARGS]  the workstation side by side with Chromium
#   scripts/bench.sh soak [soak.py ARGS]        an hour of use, memory of every process over time
#   scripts/bench.sh micro [benchmark ARGS]     the host's own work, without the engine (Google Benchmark)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh" bench
BUILD_DIR=$build "$root/scripts/build.sh" -DVELMORA_TESTS=ON -DVELMORA_DEMO=ON
cmake --build "$build" -j "$(nproc)" --target engine_bench micro_bench band_watch
case "${1:-}" in
  compare) shift; exec "$root/scripts/with-display.sh" python3 "$root/bench/compare.py" "$build" "$root" "$@" ;;
  micro) shift; exec "$build/bench/micro_bench" "$@" ;;
  soak) shift; exec "$root/scripts/with-display.sh" python3 "$root/bench/soak.py" "$build" "$@" ;;
  *) "$root/scripts/with-display.sh" "$build/bench/engine_bench" "$@" 2>/dev/null ;;
esac
