#!/usr/bin/env bash
# Measures one calibration run of the real program under the simulator (a measurement, not a
# test; it fails nothing).
#
#   scripts/measure-run.sh [RUNS]              virtual time, a user who taps at once: wall time
#                                              per run (goal: under 100 ms)
#   scripts/measure-run.sh --realtime [RUNS]   real pauses and tap delays: wall time of the run
#                                              over the pauses the code prescribes plus the tap
#                                              delays (goal: at most 1.02)
#
# BUILD_DIR selects the build (default build/); it is built first when the binaries are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
realtime=0
if [ "${1:-}" = "--realtime" ]; then
    realtime=1
    shift
fi
runs=${1:-$([ $realtime = 1 ] && echo 3 || echo 20)}

if [ ! -x "$build/bin/evesim" ] || [ ! -x "$build/bin/qx-displaycalibration" ]; then
    BUILD_DIR=$build "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx-measure.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config
tap_delay_ms=300

now_ns() { date +%s%N; }

# One run; prints its wall time in microseconds.
one_run() {
    local start end
    start=$(now_ns)
    "$build/bin/evesim" "$@" -- "$build/bin/qx-displaycalibration" 2>/dev/null
    end=$(now_ns)
    echo $(((end - start) / 1000))
}

if [ $realtime = 0 ]; then
    times=()
    for _ in $(seq "$runs"); do
        times+=("$(one_run --tap-delay 0)")
    done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    echo "virtual time, --tap-delay 0, $runs runs: wall time per run" \
        "min $(echo "$sorted" | head -1) us, median $median us, max $(echo "$sorted" | tail -1) us" \
        "(goal: under 100000 us)"
    exit 0
fi

echo "real time, --tap-delay $tap_delay_ms, $runs runs:"
for i in $(seq "$runs"); do
    trace=$scratch/trace-$i.txt
    wall_us=$(one_run --realtime --tap-delay $tap_delay_ms --trace "$trace")
    # What the code asks for: every pause it makes, and the user's delay before each tap.
    pauses_us=$(awk '$2 == "PAUSE" {s += $3} END {print s + 0}' "$trace")
    taps=$(awk '$2 == "CAL" && $3 == "TAP" {n++} END {print n + 0}' "$trace")
    prescribed_us=$((pauses_us + taps * tap_delay_ms * 1000))
    ratio=$(awk -v w="$wall_us" -v p="$prescribed_us" 'BEGIN {printf "%.4f", w / p}')
    echo "  run $i: wall $wall_us us, pauses $pauses_us us + $taps taps x ${tap_delay_ms} ms" \
        "= $prescribed_us us, ratio $ratio (goal: at most 1.02)"
done
