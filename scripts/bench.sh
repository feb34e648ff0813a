#!/usr/bin/env bash
# Every benchmark of the project, printed as one table: the controller model, the simulator's
# renderer and widgets, the device shim, the controller access layer, the logo screen and one
# calibration run. Measurements, not tests: nothing here fails because a figure is slow.
#
#   scripts/bench.sh            BUILD_DIR selects the build (default build/), built when missing
#
# The benchmark programs are in bench/; the calibration run is scripts/measure-run.sh's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bin=$build/bin
programs=(bench_model bench_widgets bench_shim bench_layer evesim eve-logo-demo qx-displaycalibration)
for p in "${programs[@]}"; do
    if [ ! -x "$bin/$p" ]; then
        BUILD_DIR=$build "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        break
    fi
done

# Prefixes each "figure<TAB>value<TAB>unit" line of its input with the area.
in_area() { awk -F'\t' -v area="$1" 'NF == 3 { print area "\t" $1 "\t" $2 "\t" $3 }'; }

model() { "$bin/bench_model" | in_area model; }
# The renderer against pixman and a memset (bench_render is left out of a build without pixman),
# then the wall time of the logo demo under evesim without and with --screenshot (median of 5).
render() {
    if [ -x "$bin/bench_render" ]; then
        "$bin/bench_render" | in_area renderer
    else
        printf 'renderer\trender\t-\tnot built: pixman (libpixman-1-dev) is missing\n'
    fi
    local out plain shot
    out=$(mktemp -d)
    plain=$(demo_wall "$out")
    shot=$(demo_wall "$out" --screenshot "$out/shot.png")
    rm -rf "$out"
    printf 'renderer\tlogo demo wall\t%s\tms\n' "$plain"
    printf 'renderer\tlogo demo wall screenshot\t%s\tms\n' "$shot"
    awk -v a="$shot" -v b="$plain" 'BEGIN { printf "renderer\tlogo demo wall screenshot / without\t%.2f\tratio\n", a / b }'
}
demo_wall() {
    local dir=$1 i t0 t1
    shift
    for i in 1 2 3 4 5; do
        t0=$(date +%s%N)
        "$bin/evesim" "$@" -- "$bin/eve-logo-demo" >/dev/null 2>"$dir/log" || { cat "$dir/log" >&2; return 1; }
        t1=$(date +%s%N)
        echo $(((t1 - t0) / 1000000))
    done | sort -n | sed -n 3p
}
widgets() { "$bin/bench_widgets" | in_area widgets; }
shim() { "$bin/evesim" -- "$bin/bench_shim" | in_area shim; }

# The layer's figures, then the instructions per register access as callgrind counts them inside
# Gpu_Hal_Read32 / Gpu_Hal_Write32 only, with collection off while the shim's ioctl runs.
layer() {
    "$bin/evesim" -- "$bin/bench_layer" | in_area layer
    if ! command -v valgrind >/dev/null 2>&1; then
        printf 'layer\tinstructions per register access\t-\tvalgrind not installed\n'
        return
    fi
    local out n=20000 access total
    out=$(mktemp -d)
    for access in Read32 Write32; do
        "$bin/evesim" -- valgrind --tool=callgrind --callgrind-out-file="$out/$access.out" \
            --collect-atstart=no --toggle-collect="*Gpu_Hal_$access*" --toggle-collect=ioctl \
            "$bin/bench_layer" "${access,,}" "$n" 2>"$out/$access.log" ||
            { cat "$out/$access.log" >&2; rm -rf "$out"; return 1; }
        total=$(sed -n 's/^summary: *//p' "$out/$access.out")
        printf 'layer\tinstructions per Gpu_Hal_%s\t%d\tinstructions\n' "$access" $((total / n))
    done
    rm -rf "$out"
}

# How long the logo screen takes per generation: the virtual time the panel's frame rate bounds
# it to, and the wall time the host spent on it.
logo() {
    local chip line
    for chip in EVE_1 EVE_2 EVE_3; do
        line=$("$bin/evesim" --chip "$chip" -- "$bin/eve-logo-demo" --timing)
        echo "$line" | sed -n "s/^logo screen: \([0-9.]*\) s monotonic clock, \([0-9.]*\) s wall clock$/\
logo\t$chip logo screen, virtual time\t\1\ts\nlogo\t$chip logo screen, wall clock\t\2\ts/p"
    done
}

calibration() { BUILD_DIR=$build "$top/scripts/measure-run.sh" --figures | in_area calibration; }

# A figure, the floor it is measured against in the same run, their ratio and the goal, as four
# lines of the table.
against() { # area name value floor unit goal
    awk -v a="$1" -v n="$2" -v v="$3" -v f="$4" -v u="$5" -v g="$6" 'BEGIN {
        printf "%s\t%s\t%s\t%s\n%s\t%s, floor\t%s\t%s\n", a, n, v, u, a, n, f, u
        printf "%s\t%s, ratio to the floor\t%s\t\n", a, n, (f > 0 ? sprintf("%.2f", v / f) : "-")
        printf "%s\t%s, goal\t%s\t%s\n", a, n, g, u }'
}

# The SPI_IOC_MESSAGE calls of a trace, as the shim counted them.
calls_of() { sed -n 's/.* NOTE SPI_IOC_MESSAGE calls: //p' "$1"; }

# The calls and bytes of the trace lines from the first one matching `from` on, before the first
# one matching `to` (or the end), and their span in virtual microseconds: a window is one call
# and its header (4 bytes read, 3 written) and data; a host command one call of 3 bytes.
span_of() { # trace from to
    awk -v from="$2" -v to="$3" '
        !on && $0 ~ from { on = 1; start = $1 }
        on && to != "" && $0 ~ to { end = $1; exit }
        on { end = $1 }
        on && $2 == "SPI" { calls++; bytes += $6 + ($3 == "R" ? 4 : 3) }
        on && $2 == "HOST" { calls++; bytes += 3 }
        END { printf "%d %d %d\n", calls, bytes, end - start }' "$1"
}

# The share of one core the launcher's child used over 3 s, from 0.2 s after now on.
cpu_share() { # launcher
    local child c0 c1 w0 w1
    sleep 0.2
    child=$(pgrep -P "$1" | head -1)
    read -r c0 _ < "/proc/$child/schedstat"
    w0=$(date +%s%N)
    sleep 3
    read -r c1 _ < "/proc/$child/schedstat"
    w1=$(date +%s%N)
    awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) 'BEGIN { printf "%.4f", c / w }'
}

# The waits for a person: the program polls while the user decides where to tap.
waiting() {
    local scratch trace launcher i
    scratch=$(mktemp -d)
    export XDG_CONFIG_HOME=$scratch/config
    local run="$bin/qx-displaycalibration"

    # CPU while waiting for taps, in real time with a user who takes 2 s a dot, over 3 s of the
    # first dot's wait; the floor is a process under the same launcher that only sleeps in the
    # waits' longest pauses (10 ms) for 3 s.
    trace=$scratch/realtime.trace
    "$bin/evesim" --realtime --tap-delay 2000 --trace "$trace" -- "$run" >/dev/null 2>&1 &
    launcher=$!
    for i in $(seq 200); do
        grep -q " CMD .* CALIBRATE" "$trace" 2>/dev/null && break
        sleep 0.05
    done
    local cpu floor
    cpu=$(cpu_share "$launcher")
    wait "$launcher" || true
    "$bin/evesim" --realtime -- "$bin/bench_layer" pauses 400 >/dev/null 2>&1 &
    launcher=$!
    floor=$(cpu_share "$launcher")
    wait "$launcher" || true
    against waiting "CPU while waiting for taps, --realtime, 2 s a dot" "$cpu" "$floor" \
        "of a core" 0.02

    # Calls per second while waiting, and the trace's growth, with nobody tapping for 10 virtual
    # seconds; the floor is one read of the ring's read pointer per longest pause (10 ms), at the
    # virtual cost of a call (25 us), and for the trace that read's line and the pause's.
    trace=$scratch/nobody.trace
    "$bin/evesim" --user never --trace "$trace" -- "$run" --timeout 10 >/dev/null 2>&1 || true
    local calls bytes span
    read -r calls bytes span < <(span_of "$trace" " CMD .* CALIBRATE" " CMD .* DLSTART")
    against waiting "spidev calls per second while waiting, nobody taps" \
        "$(awk -v c="$calls" -v s="$span" 'BEGIN { printf "%.0f", c * 1e6 / s }')" \
        "$(awk 'BEGIN { printf "%.0f", 1 / (0.010 + 25e-6) }')" "calls/s" 200
    local trace_bytes
    trace_bytes=$(awk '$2 == "CMD" && $4 == "CALIBRATE" { on = 1 } on && $2 == "CMD" && $4 == "DLSTART" { exit }
        on { n += length($0) + 1 } END { print n }' "$trace")
    against waiting "trace while nobody taps, per virtual second" \
        "$(awk -v b="$trace_bytes" -v s="$span" 'BEGIN { printf "%.0f", b * 1e6 / s }')" \
        "$(awk '$2 == "SPI" && $5 == "REG_CMD_READ" { r = length($0) + 1 } $2 == "PAUSE" { p = length($0) + 1 }
            END { printf "%.0f", (r + p) / (0.010 + 25e-6) }' "$trace")" "bytes/s" 25000

    # One calibration run with a user who takes 300 ms a dot; the floor is the same run with a
    # user who taps at once, which waits for nobody.
    local t300=$scratch/user300.trace t0=$scratch/user0.trace
    "$bin/evesim" --trace "$t300" -- "$run" >/dev/null 2>&1
    rm -f "$XDG_CONFIG_HOME/Velmora/embeddedDisplay.conf"
    "$bin/evesim" --tap-delay 0 --trace "$t0" -- "$run" >/dev/null 2>&1
    local c300 b300 c0run b0run
    read -r _ b300 _ < <(span_of "$t300" "." "")
    read -r _ b0run _ < <(span_of "$t0" "." "")
    c300=$(calls_of "$t300")
    c0run=$(calls_of "$t0")
    against run "spidev calls per calibration run, 300 ms a dot" "$c300" "$c0run" calls 1000
    against run "bytes per calibration run, 300 ms a dot" "$b300" "$b0run" bytes -

    # From the start to the first dot, virtual; the floor is the controller's own: the power
    # cycle up to ACTIVE and the chip's boot (the simulator's default, 20 ms).
    against run "time to the first dot, virtual" \
        "$(awk '$2 == "CMD" && $4 == "CALIBRATE" { printf "%.1f", $1 / 1000; exit }' "$t300")" \
        "$(awk '$2 == "HOST" && $4 == "ACTIVE" { printf "%.1f", $1 / 1000 + 20; exit }' "$t300")" \
        ms 100

    # The logo demo: its calls, against those that are not polls of the ring's pointers, and its
    # duration, against its frames at the panel's frame rate (sys clock / (HCYCLE x VCYCLE x
    # PCLK)).
    local chip line
    for chip in EVE_1 EVE_2 EVE_3; do
        trace=$scratch/logo-$chip.trace
        line=$("$bin/evesim" --chip "$chip" --trace "$trace" -- "$bin/eve-logo-demo" --timing)
        local calls_logo polls
        calls_logo=$(calls_of "$trace")
        polls=$(awk '$2 == "SPI" && $3 == "R" && ($5 == "REG_CMD_READ" || $5 == "REG_CMD_WRITE")' "$trace" | wc -l)
        against logo "$chip logo demo, spidev calls" "$calls_logo" $((calls_logo - polls)) calls \
            "$([ $chip = EVE_3 ] && echo 3000 || echo -)"
        against logo "$chip logo screen, virtual time" \
            "$(echo "$line" | sed -n 's/^logo screen: \([0-9.]*\) s monotonic.*/\1/p')" \
            "$(awk -v clock="$([ $chip = EVE_1 ] && echo 48e6 || echo 60e6)" '
                function le(   v, k) { v = 0; for (k = 6 + $6; k >= 7; --k) v = v * 256 + hex($k); return v }
                function hex(t,   v, i) { v = 0; for (i = 1; i <= length(t); ++i) v = v * 16 + index("0123456789abcdef", substr(t, i, 1)) - 1; return v }
                $2 == "SPI" && $3 == "W" && $5 == "REG_HCYCLE" { h = le() }
                $2 == "SPI" && $3 == "W" && $5 == "REG_VCYCLE" { v = le() }
                $2 == "SPI" && $3 == "W" && $5 == "REG_PCLK" { p = le() }
                $2 == "CMD" && $4 == "SWAP" { swaps++ }
                END { printf "%.3f", swaps * h * v * p / clock }' "$trace")" \
            s "within 1 % of the landed tree"
    done
    rm -rf "$scratch"
}

# How accurate the calibrations are, as scripts/measure-accuracy.sh measures it.
accuracy() { BUILD_DIR=$build "$top/scripts/measure-accuracy.sh" --figures | in_area accuracy; }

{
    model
    render
    widgets
    shim
    layer
    logo
    calibration
    accuracy
    waiting
} | awk -F'\t' '
    { area[NR] = $1; name[NR] = $2; value[NR] = $3; unit[NR] = $4
      if (length($2) > width) width = length($2) }
    END {
        printf "%-12s %-*s %14s  %s\n", "area", width, "figure", "value", "unit"
        for (i = 1; i <= NR; ++i)
            printf "%-12s %-*s %14s  %s\n", area[i], width, name[i], value[i], unit[i]
    }'
