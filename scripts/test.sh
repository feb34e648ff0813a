#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --arch ARCH  cross build for arm64 or armhf in build-ARCH/, the suite under
#                                qemu-user (scripts/package.sh also makes the packages)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
--sanitize)
    export BUILD_DIR=$top/build-asan
    "$top/scripts/build.sh" -DEVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
--arch)
    arch=${2:?--arch needs arm64 or armhf}
    source "$top/scripts/architectures.sh"
    select_arch "$arch"
    "$top/scripts/deps.sh" --arch "$arch"
    export BUILD_DIR=$top/build-$arch
    toolchain=()
    [ "$arch" = "$(dpkg --print-architecture)" ] ||
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/$triplet.cmake")
    "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${toolchain[@]}"
    ;;
*)
    export BUILD_DIR=$top/build
    "$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
esac
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j"$(nproc)"
