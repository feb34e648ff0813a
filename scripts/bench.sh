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
programs=(bench_model bench_render bench_widgets bench_shim bench_layer evesim eve-logo-demo qx-displaycalibration)
for p in "${programs[@]}"; do
    if [ ! -x "$bin/$p" ]; then
        BUILD_DIR=$build "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        break
    fi
done

# Prefixes each "figure<TAB>value<TAB>unit" line of its input with the area.
in_area() { awk -F'\t' -v area="$1" 'NF == 3 { print area "\t" $1 "\t" $2 "\t" $3 }'; }

model() { "$bin/bench_model" | in_area model; }
render() { "$bin/bench_render" | in_area renderer; }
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
} | awk -F'\t' '
    { area[NR] = $1; name[NR] = $2; value[NR] = $3; unit[NR] = $4
      if (length($2) > width) width = length($2) }
    END {
        printf "%-12s %-*s %14s  %s\n", "area", width, "figure", "value", "unit"
        for (i = 1; i <= NR; ++i)
            printf "%-12s %-*s %14s  %s\n", area[i], width, name[i], value[i], unit[i]
    }'
