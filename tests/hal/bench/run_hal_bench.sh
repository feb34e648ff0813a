#!/bin/sh
# Prints the access layer's figures under the simulator, then the logo screen's virtual duration.
#   tests/hal/bench/run_hal_bench.sh [BUILD_DIR]
# Instructions per access are counted by callgrind inside Gpu_Hal_Read32 / Gpu_Hal_Write32 only,
# with collection switched off while the shim's ioctl (and the model behind it) runs.
set -eu
build=${1:-build}
bin=$build/bin
n=20000

"$bin/evesim" -- "$bin/eve_hal_bench"
"$(dirname "$0")/../../../tools/bench_logo.sh" "$build"

if ! command -v valgrind >/dev/null 2>&1; then
    echo "instructions_per_access: valgrind not installed" >&2
    exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for access in read32 write32; do
    case $access in
    read32) fn='*Gpu_Hal_Read32*' ;;
    write32) fn='*Gpu_Hal_Write32*' ;;
    esac
    "$bin/evesim" -- valgrind --tool=callgrind --callgrind-out-file="$out/$access.out" \
        --collect-atstart=no --toggle-collect="$fn" --toggle-collect=ioctl \
        "$bin/eve_hal_bench" "$access" "$n" 2>"$out/$access.log" ||
        { cat "$out/$access.log" >&2; exit 1; }
    total=$(sed -n 's/^summary: *//p' "$out/$access.out")
    echo "instructions_per_$access $(( total / n ))"
done
