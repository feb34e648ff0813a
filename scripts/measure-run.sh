#!/usr/bin/env bash
# Measures one calibration run of the real program under the simulator (a measurement, not a
# test; it fails nothing).
#
#   scripts/measure-run.sh [RUNS]              virtual time, a user who taps at once: wall time
#                                              per run (goal: under 100 ms)
#   scripts/measure-run.sh --realtime [RUNS]   real pauses and tap delays: wall time of the run
#                                              over the pauses the code prescribes plus the tap
#                                              delays (goal: at most 1.02)
#   scripts/measure-run.sh --figures [RUNS]    the first as figure lines for scripts/bench.sh
#
# BUILD_DIR selects the build (default build/); it is built first when the binaries are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
realtime=0
figures=0
if [ "${1:-}" = "--realtime" ]; then
    realtime=1
    shift
elif [ "${1:-}" = "--figures" ]; then
    figures=1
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

# Microseconds, without starting a process of its own (bash 5), so the figure is the run's.
now_us() { echo "${EPOCHREALTIME/./}"; }

# One run; prints its wall time in microseconds.
one_run() {
    local start end
    start=$(now_us)
    "$build/bin/evesim" "$@" -- "$build/bin/qx-displaycalibration" 2>/dev/null
    end=$(now_us)
    echo $((end - start))
}

if [ $realtime = 0 ]; then
    times=()
    for _ in $(seq "$runs"); do
        times+=("$(one_run --tap-delay 0)")
    done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    if [ $figures = 1 ]; then
        printf 'wall time per run, virtual time, median of %s\t%s\tus\n' "$runs" "$median"
        printf 'wall time per run, virtual time, slowest of %s\t%s\tus\n' "$runs" \
            "$(echo "$sorted" | tail -1)"
        exit 0
    fi
    echo "virtual time, --tap-delay 0, $runs runs: wall time per run" \
        "min $(echo "$sorted" | head -1) us, median $median us, max $(echo "$sorted" | tail -1) us" \
        "(goal: under 100000 us)"
    exit 0
fi

echo "real time, --tap-delay $tap_delay_ms, $runs runs:"
for i in $(seq "$runs"); do
    trace=$scratch/trace-$i.txt
    wall_us=$(one_run --realtime --tap-delay $tap_delay_ms --trace "$trace")
    # What the code asks for: every pause it makes, and the user's time for each tap (from the
    # dot to the finger leaving it). The user's whole time, as the trace shows it, runs from the
    # start of the calibration command to its result.
    awk -v wall="$wall_us" -v delay_us=$((tap_delay_ms * 1000)) '
        $2 == "PAUSE" { pauses += $3 }
        $2 == "CMD" && $4 == "CALIBRATE" { calibrate = $1 }
        $2 == "CAL" && $3 == "TAP" { taps++ }
        $2 == "CAL" && $3 == "RESULT" { result = $1 }
        END {
            prescribed = pauses + taps * delay_us
            user = result - calibrate
            printf "  run %d: wall %d us; pauses %d us + %d taps x %d ms = %d us, ratio %.4f" \
                   " (goal: at most 1.02); with the user'"'"'s whole time %d us, ratio %.4f\n",
                   run, wall, pauses, taps, delay_us / 1000, prescribed, wall / prescribed,
                   user, wall / (pauses + user)
        }' run="$i" "$trace"
done
