#!/usr/bin/env bash
# How accurate a calibration is (a measurement, not a test; it fails nothing): for each method and
# tap error, 20 seeded simulated users calibrate, and each calibration is then checked on the
# five verification targets with perfect taps (--check, --tap-error 0). Printed per method and tap
# error: the largest check error's median, 90th percentile and worst case over the seeds, the
# median RMS check error, the runs in which a target was shown again, and the runs that did not
# store a calibration; then nine targets' median at --tap-error 6 over the controller routine's
# on the same seeds, and their worst case beside the routine's median, each with its goal.
#
#   scripts/measure-accuracy.sh [--figures] [SEEDS]   SEEDS: how many, from 1 (default 20)
#
# --figures prints "figure<TAB>value<TAB>unit" lines for scripts/bench.sh. BUILD_DIR selects the
# build (default build/); it is built first when the binaries are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
figures=0
if [ "${1:-}" = "--figures" ]; then
    figures=1
    shift
fi
seeds=${1:-20}
# Method name, the program's options for it and the simulator's: the three methods with a good
# user, then the two of the program's own with a user who misclicks the second target once.
methods=("controller::" "points5:--points 5:" "points9:--points 9:"
    "points5/once:--points 5:--user misclick-once" "points9/once:--points 9:--user misclick-once")
tap_errors=(0 3 6)

if [ ! -x "$build/bin/evesim" ] || [ ! -x "$build/bin/qx-displaycalibration" ]; then
    BUILD_DIR=$build "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx-accuracy.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config

# A number from the run's one-line JSON report.
json_number() { sed -n "s/.*\"$1\":\([-0-9.e+]*\).*/\1/p"; }

# The value at fraction $1 of the sorted numbers on standard input (nearest rank).
rank() { sort -g | awk -v f="$1" '{ a[NR] = $1 } END { i = int(f * NR + 0.999999); if (i < 1) i = 1; print a[i] }'; }
# The median of the numbers on standard input: of an even count, the mean of the middle two.
median() { sort -g | awk '{ a[NR] = $1 } END { print (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 }'; }

# Method options, simulator options, tap error, seed; prints "max rms asked-again" or "-".
calibrate_and_check() {
    local options=$1 user=$2 error=$3 seed=$4 file=$scratch/calibration.ini made report again
    rm -f "$file"
    # shellcheck disable=SC2086 # the options are words
    if ! made=$("$build/bin/evesim" $user --seed "$seed" --tap-error "$error" -- \
        "$build/bin/qx-displaycalibration" --settings "$file" --json $options 2>/dev/null); then
        echo "-"
        return
    fi
    again=0
    if echo "$made" | grep -q '"shown_again":\[{'; then
        again=1
    fi
    # The largest pass mark there is: the figures, not the verdict, are wanted.
    report=$("$build/bin/evesim" --tap-error 0 -- "$build/bin/qx-displaycalibration" \
        --settings "$file" --check --max-error 1000 --json 2>/dev/null)
    echo "$(echo "$report" | json_number max_error_px) $(echo "$report" | json_number rms_error_px) $again"
}

declare -A medians worsts
if [ $figures = 0 ]; then
    printf '%-13s %9s %10s %10s %10s %10s %11s %7s\n' method tap-error median-max p90-max \
        worst-max median-rms asked-again failed
fi
for entry in "${methods[@]}"; do
    IFS=: read -r method options user <<<"$entry"
    for error in "${tap_errors[@]}"; do
        results=$scratch/results
        : >"$results"
        failed=0
        for seed in $(seq "$seeds"); do
            line=$(calibrate_and_check "$options" "$user" "$error" "$seed")
            if [ "$line" = "-" ]; then
                failed=$((failed + 1))
            else
                echo "$line" >>"$results"
            fi
        done
        again=$(awk '{ n += $3 } END { print n + 0 }' "$results")
        if [ ! -s "$results" ]; then
            median=- p90=- worst=- rms=-
        else
            median=$(cut -d' ' -f1 "$results" | median)
            p90=$(cut -d' ' -f1 "$results" | rank 0.9)
            worst=$(cut -d' ' -f1 "$results" | rank 1)
            rms=$(cut -d' ' -f2 "$results" | median)
        fi
        medians[$method:$error]=$median
        worsts[$method:$error]=$worst
        if [ $figures = 1 ]; then
            label="$method, --tap-error $error, $seeds seeds"
            printf '%s: median of the largest check error\t%.2f\tpx\n' "$label" "$median"
            printf '%s: worst largest check error\t%.2f\tpx\n' "$label" "$worst"
            printf '%s: median RMS check error\t%.2f\tpx\n' "$label" "$rms"
            printf '%s: runs with a target shown again\t%d\truns\n' "$label" "$again"
            printf '%s: runs that stored nothing\t%d\truns\n' "$label" "$failed"
        else
            printf '%-13s %9s %10.2f %10.2f %10.2f %10.2f %11d %7d\n' "$method" "$error" \
                "$median" "$p90" "$worst" "$rms" "$again" "$failed"
        fi
    done
done

# The goals at --tap-error 6, against the controller's routine on the same seeds: nine targets'
# median largest error at most 0.6 of the routine's, their worst case below the routine's median.
ratio=$(awk -v a="${medians[points9:6]}" -v b="${medians[controller:6]}" \
    'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
worst9=$(printf '%.2f' "${worsts[points9:6]}")
median0=$(printf '%.2f' "${medians[controller:6]}")
if [ $figures = 1 ]; then
    printf 'points9 over controller, --tap-error 6: median largest check error\t%s\t\n' "$ratio"
    printf 'points9 over controller, --tap-error 6: median largest check error, goal\t0.6\t\n'
    printf 'points9, --tap-error 6: worst largest check error\t%s\tpx\n' "$worst9"
    printf 'points9, --tap-error 6: worst largest check error, goal: below the controller median\t%s\tpx\n' \
        "$median0"
else
    echo "--tap-error 6: points9's median largest error is $ratio of the controller's (goal at" \
        "most 0.6); its worst $worst9 px against the controller's median $median0 px (goal: below)"
fi
