#!/usr/bin/env bash
# Makes the Debian packages of one architecture in dist/:
#
#   scripts/package.sh [--arch amd64|arm64|armhf] [--no-binfmt]
#
# (default: this machine's architecture). Installs what it needs (scripts/deps.sh), builds in
# build-deb-ARCH/ with Debian's build flags, runs the whole test suite (a foreign architecture's
# under qemu-user), makes the packages qx-displaycalibration, libeve-layer-dev and evesim, runs
# lintian over them (an error fails, warnings are shown) and checks that the packaged program
# completes a calibration under the packaged simulator (tests/package/check_debs.sh).
#
# For a foreign architecture, when it runs as root on a kernel with binfmt_misc, qemu is
# registered for that architecture's programs while the suite runs, and the machine is put back
# as it was afterwards; --no-binfmt leaves binfmt_misc alone. Either way the suite runs: the tests
# start the target's programs through the emulator where the kernel cannot run them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native=$(dpkg --print-architecture)
arch=$native
use_binfmt=1
while [ $# -gt 0 ]; do
    case $1 in
    --arch)
        arch=${2:?--arch needs amd64, arm64 or armhf}
        shift 2
        ;;
    --no-binfmt)
        use_binfmt=0
        shift
        ;;
    *)
        echo "package.sh: unknown argument '$1' (--arch amd64|arm64|armhf, --no-binfmt)" >&2
        exit 1
        ;;
    esac
done
source "$top/scripts/architectures.sh"
select_arch "$arch"

started=$SECONDS
phase_start=$SECONDS
summary=()
# Ends a phase: its name and the seconds it took go to the summary.
phase_done() {
    summary+=("$(printf '%-28s %4d s' "$1" $((SECONDS - phase_start)))")
    phase_start=$SECONDS
}

"$top/scripts/deps.sh" --arch "$arch" --packaging
phase_done "dependencies"

# ---- binfmt_misc ---------------------------------------------------------------------------

# What this run and any concurrent one changed is noted in the state directory, and the last run
# to leave puts all of it back. Two locks on directories of qemu-user-static, which are there
# anyway: one held briefly around every change, one held shared by every run that uses the
# entries; a leaving run that can take the second alone is the last.
binfmt_root=/proc/sys/fs/binfmt_misc
binfmt_state=/run/qx-displaycalibration-binfmt
binfmt_using=0

binfmt_enter() {
    local rule=/usr/lib/binfmt.d/qemu-$qemu_arch.conf
    if [ "$(id -u)" -ne 0 ] || ! grep -qw binfmt_misc /proc/filesystems || [ ! -r "$rule" ]; then
        echo "binfmt_misc: not available; the suite starts the target's programs through qemu"
        return
    fi
    exec 8</usr/lib/binfmt.d 9</usr/libexec/qemu-binfmt
    flock -x 8
    flock -s 9
    binfmt_using=1
    mkdir -p "$binfmt_state"
    if [ ! -e "$binfmt_root/register" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt_root" 2>/dev/null && touch "$binfmt_state/mounted"
    fi
    if [ -e "$binfmt_root/register" ] && [ ! -e "$binfmt_root/qemu-$qemu_arch" ]; then
        grep -v '^#' "$rule" >"$binfmt_root/register" 2>/dev/null &&
            touch "$binfmt_state/registered-qemu-$qemu_arch"
    fi
    flock -u 8
    if [ -e "$binfmt_root/qemu-$qemu_arch" ]; then
        echo "binfmt_misc: qemu-$qemu_arch runs the $arch programs"
    else
        echo "binfmt_misc: cannot register qemu-$qemu_arch; the suite starts the target's programs through qemu"
    fi
}

binfmt_leave() {
    [ $binfmt_using = 1 ] || return 0
    binfmt_using=0
    flock -x 8
    if flock -xn 9; then
        local note
        for note in "$binfmt_state"/registered-*; do
            [ ! -e "$note" ] || echo -1 >"$binfmt_root/${note##*/registered-}" 2>/dev/null || true
        done
        [ ! -e "$binfmt_state/mounted" ] || umount "$binfmt_root" 2>/dev/null || true
        rm -rf "$binfmt_state"
    fi
    exec 8<&- 9<&-
}

# ---- build, suite, packages ----------------------------------------------------------------

# Configures a build for `$arch` with Debian's build flags (hardening included) into $1.
configure() {
    local dir=$1
    shift
    local -A flags
    local name
    for name in CPPFLAGS CFLAGS CXXFLAGS LDFLAGS; do
        # Without fixfilepath: the project maps its own source paths for the assertion reports.
        flags[$name]=$(DEB_HOST_ARCH=$arch \
            DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath" \
            dpkg-buildflags --get $name)
    done
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        "-DCMAKE_C_FLAGS=${flags[CPPFLAGS]} ${flags[CFLAGS]}" \
        "-DCMAKE_CXX_FLAGS=${flags[CPPFLAGS]} ${flags[CXXFLAGS]}" \
        "-DCMAKE_EXE_LINKER_FLAGS=${flags[LDFLAGS]}" \
        "-DCMAKE_SHARED_LINKER_FLAGS=${flags[LDFLAGS]}" \
        "$@" >/dev/null
}

build=$top/build-deb-$arch
if [ "$arch" = "$native" ]; then
    configure "$build"
else
    configure "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$triplet.cmake"
fi
cmake --build "$build" -j"$(nproc)"
phase_done "build ($arch)"

if [ "$arch" != "$native" ] && [ $use_binfmt = 1 ]; then
    trap binfmt_leave EXIT
    binfmt_enter
fi
suite_status=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j"$(nproc)" |
    tee "$build/suite.log" || suite_status=${PIPESTATUS[0]}
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$build/suite.log")
# Every skipped test with the reason it printed.
skips=$(awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
             /: Skipped$/ { getline reason; print "  " name ": " reason }' \
    "$build/Testing/Temporary/LastTest.log")
skipped=$(printf '%s' "$skips" | grep -c . || true)
echo "tests for $arch: $((total - skipped)) run, $skipped skipped"
[ -z "$skips" ] || printf '%s\n' "$skips"
if [ "$arch" != "$native" ] && [ $use_binfmt = 1 ]; then
    binfmt_leave
    trap - EXIT
fi
[ $suite_status = 0 ] || exit $suite_status
phase_done "test suite ($arch)"

(cd "$build" && cpack -B "$build/cpack" >/dev/null)
mkdir -p "$top/dist"
rm -f "$top/dist/"*_"$arch".deb
cp "$build/cpack/"*_"$arch".deb "$top/dist/"
debs=("$top/dist/"*_"$arch".deb)
lint_status=0
lint=$(lintian --fail-on error "${debs[@]}" 2>&1) || lint_status=$?
# Lintian says so when it runs as root; that is no finding.
lint=$(printf '%s\n' "$lint" | grep -v '^running with root privileges' || true)
echo "lintian: ${lint:-no errors, no warnings}"
[ $lint_status = 0 ] || exit 1
phase_done "packages and lintian"

# The packaged programs against the host's own build, whose launcher also starts them.
if [ "$arch" = "$native" ]; then
    "$top/tests/package/check_debs.sh" "$top/dist" "$arch"
else
    host=$top/build-deb-$native
    [ -f "$host/CMakeCache.txt" ] || arch=$native configure "$host"
    cmake --build "$host" -j"$(nproc)" --target evesim qx-displaycalibration >/dev/null
    "$top/tests/package/check_debs.sh" "$top/dist" "$arch" "$(command -v qemu-$qemu_arch-static)" \
        "$host/bin"
fi
phase_done "packaged calibration"

echo
for line in "${summary[@]}"; do
    echo "$line"
done
printf '%-28s %4d s\n' "total" $((SECONDS - started))
for deb in "${debs[@]}"; do
    printf '%s  %d bytes  Depends: %s\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
        "$(dpkg-deb -f "$deb" Depends)"
done
