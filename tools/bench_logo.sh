#!/usr/bin/env bash
# How long the logo screen takes under the simulator, per controller generation: the virtual
# time (the program's monotonic clock, which the simulator drives; the panel's frame rate bounds
# it) and the wall time the host spent on it.
#   tools/bench_logo.sh [BUILD_DIR]     (default: build/, which must hold evesim and the demo)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
for chip in EVE_1 EVE_2 EVE_3; do
    printf '%-6s ' "$chip"
    "$build/bin/evesim" --chip "$chip" -- "$build/bin/eve-logo-demo" --timing
done
