#!/usr/bin/env bash
# The packaged program, unpacked from its .deb, completes a calibration under the packaged
# simulator (run by scripts/package.sh once the packages are made):
#
#   tests/package/check_debs.sh DIST ARCH [QEMU HOST_BIN]
#
# DIST holds qx-displaycalibration_*_ARCH.deb and evesim_*_ARCH.deb. For this machine's own
# architecture the unpacked evesim runs the unpacked program. For another one (QEMU: its
# qemu-user, HOST_BIN: the host build's bin directory) there are two runs, both without a
# sysroot for qemu:
#   QEMU .../evesim -- QEMU .../qx-displaycalibration
#   HOST_BIN/evesim (EVESIM_SHIM=the unpacked shim) -- QEMU .../qx-displaycalibration
# and the host's own program under the host's own launcher gives the six values they must match.
# Every run must exit 0, log the six coefficients, store the same six values, and show in its
# trace that the simulated controller ran the calibration. The boot unit passes systemd's check.
# Then programs of their own (tests/package/consumer) are built against the unpacked
# libeve-layer-dev alone and run.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=$1
arch=$2
qemu=${3:-}
host_bin=${4:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx-debs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
for package in qx-displaycalibration evesim libeve-layer-dev; do
    debs=("$dist/${package}"_*_"$arch".deb)
    [ -f "${debs[0]}" ] || { echo "check_debs: no $package package for $arch in $dist" >&2; exit 1; }
    dpkg-deb -x "${debs[0]}" "$root"
done
shim=$(find "$root" -name libevesim_shim.so)
[ -n "$shim" ] || { echo "check_debs: the evesim package has no libevesim_shim.so" >&2; exit 1; }

failures=0
reference=""
# run KEY LABEL COMMAND...: one calibration, its files in $scratch/KEY (the trace there too);
# its six log lines must match what is stored.
run() {
    local dir=$scratch/$1 name=$2
    shift 2
    local status=0
    env -u LD_PRELOAD XDG_CONFIG_HOME="$dir/config" QT_FORCE_STDERR_LOGGING=1 \
        QT_LOGGING_RULES=default.debug=true QT_MESSAGE_PATTERN='%{message}' \
        "$@" >"$dir/out" 2>"$dir/err" || status=$?
    local logged stored
    logged=$(grep -E '^Transform[A-F] [0-9]+$' "$dir/err" || true)
    stored=$(sed -n 's/^\(Transform[A-F]\)=\([0-9]*\)$/\1 \2/p' \
        "$dir/config/Velmora/embeddedDisplay.conf" 2>/dev/null || true)
    local problem=""
    if [ $status != 0 ]; then
        problem="exit status $status, expected 0"
    elif [ "$(printf '%s\n' "$logged" | grep -c .)" != 6 ]; then
        problem="logged $(printf '%s\n' "$logged" | grep -c .) coefficient lines, expected 6"
    elif [ "$logged" != "$stored" ]; then
        problem="stored values differ from the logged ones: $(echo $stored)"
    elif ! grep -q ' CMD 0x[0-9A-F]* CALIBRATE' "$dir/trace"; then
        problem="the trace shows no CALIBRATE command: the simulator did not run it"
    elif [ -n "$reference" ] && [ "$logged" != "$reference" ]; then
        problem="values $(echo $logged), expected those of the first run: $(echo $reference)"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        sed 's/^/    /' "$dir/err"
        failures=$((failures + 1))
    else
        echo "ok   $name: $(echo $logged)"
        [ -n "$reference" ] || reference=$logged
    fi
}

evesim=$root/usr/bin/evesim
program=$root/usr/bin/qx-displaycalibration
trace() {
    mkdir -p "$scratch/$1"
    echo "$scratch/$1/trace"
}
if [ -z "$qemu" ]; then
    run native "unpacked evesim -- unpacked qx-displaycalibration" \
        "$evesim" --trace "$(trace native)" -- "$program"
else
    run host "host evesim -- host qx-displaycalibration" \
        "$host_bin/evesim" --trace "$(trace host)" -- "$host_bin/qx-displaycalibration"
    run emulated "qemu evesim -- qemu qx-displaycalibration ($arch)" \
        "$qemu" "$evesim" --trace "$(trace emulated)" -- "$qemu" "$program"
    run mixed "host evesim, EVESIM_SHIM=unpacked shim -- qemu qx-displaycalibration ($arch)" \
        env EVESIM_SHIM="$shim" "$host_bin/evesim" --trace "$(trace mixed)" -- "$qemu" "$program"
fi

# The boot unit as installed: systemd's own check (a root of its own with the unpacked unit and
# program and this machine's units for the targets it is ordered against, the man page it names
# from the unpacked tree; any complaint fails), and shipped disabled: nothing enables it.
unit=usr/lib/systemd/system/qx-displaycalibration.service
verify_root=$scratch/verify
mkdir -p "$verify_root/usr/lib/systemd" "$verify_root/usr/bin"
cp -a /lib/systemd/system "$verify_root/usr/lib/systemd/"
cp "$root/$unit" "$verify_root/$unit"
cp "$program" "$verify_root/usr/bin/"
ln -s usr/lib "$verify_root/lib"
verified=0
verify_out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$verify_root" \
    qx-displaycalibration.service 2>&1) && [ -z "$verify_out" ] && verified=1
debs=("$dist"/qx-displaycalibration_*_"$arch".deb)
enabling=$(dpkg-deb -c "${debs[0]}" | grep -E '/etc/systemd/|\.wants/' || true)
dpkg-deb -e "${debs[0]}" "$scratch/control"
if [ $verified = 0 ]; then
    echo "FAIL systemd-analyze verify of the installed $unit:"
    printf '%s\n' "$verify_out" | sed 's/^/    /'
    failures=$((failures + 1))
elif [ -n "$enabling" ] || [ -e "$scratch/control/postinst" ]; then
    echo "FAIL the package enables its unit: ${enabling:-a postinst script}"
    failures=$((failures + 1))
else
    echo "ok   systemd-analyze verify of the installed unit; shipped disabled"
fi

# The layer's package: find_package(EveLayer) from the unpacked tree, both include forms (the
# consumer's sources use one or the other), the constant check passing, a stored calibration
# applied.
source "$top/scripts/architectures.sh"
select_arch "$arch"
toolchain=()
[ -z "$qemu" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$triplet.cmake")
consumer=$scratch/consumer
# A stored calibration, loaded by the consumer's calibration_client, applied to the unpacked
# simulator's controller and read back equal to what the file holds.
apply_stored_calibration() {
    local values=(4294932367 565 34116777 765 20207 4292759825) file=$scratch/calibration.conf
    printf '[General]\nTransformA=%s\nTransformB=%s\nTransformC=%s\nTransformD=%s\n' \
        "${values[@]:0:4}" >"$file"
    printf 'TransformE=%s\nTransformF=%s\n\n[Calibration]\nChip=EVE_3\nHeight=272\n' \
        "${values[@]:4:2}" >>"$file"
    printf 'Panel=Size_43\nRotate=1\nTime=2026-12-18T17:51:39Z\nWidth=480\n' >>"$file"
    env -u LD_PRELOAD ${qemu:+"$qemu"} "$evesim" --chip EVE_3 -- ${qemu:+"$qemu"} \
        "$consumer/calibration_client" apply EVE_3 "$file" "${values[@]}"
}
if ! cmake -S "$top/tests/package/consumer" -B "$consumer" "${toolchain[@]}" \
    -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    >"$scratch/consumer.log" 2>&1 ||
    ! grep -q "^EveLayer_DIR:PATH=$root/usr/lib/$triplet/cmake/EveLayer$" \
        "$consumer/CMakeCache.txt" ||
    ! cmake --build "$consumer" -j"$(nproc)" >>"$scratch/consumer.log" 2>&1 ||
    ! ${qemu:+"$qemu"} "$consumer/consumer" >>"$scratch/consumer.log" 2>&1 ||
    ! apply_stored_calibration >>"$scratch/consumer.log" 2>&1; then
    echo "FAIL a program of its own against the unpacked libeve-layer-dev ($arch):"
    sed 's/^/    /' "$scratch/consumer.log"
    failures=$((failures + 1))
else
    echo "ok   programs of their own built against the unpacked libeve-layer-dev ($arch) and run; a stored calibration applied"
fi
[ $failures = 0 ] || exit 1
