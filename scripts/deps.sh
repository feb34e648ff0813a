#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
#   scripts/deps.sh                  for a build on and for this machine
#   scripts/deps.sh --arch ARCH      for a build for ARCH (amd64, arm64, armhf): a foreign
#                                    architecture also gets its cross compiler, qemu-user and
#                                    the libraries below for ARCH (added to dpkg when missing)
#   scripts/deps.sh --packaging      also what making and checking the Debian packages needs
set -euo pipefail

# The one list of what the build and the tests use. The *-dev packages are the libraries: a
# cross build installs each of them for its target architecture as well. Everything else runs
# on the build machine. libfuse3 and fuse3: the failing file system below the storage tests.
packages=(cmake make g++ pkg-config qt6-base-dev zlib1g-dev libgtest-dev libgmock-dev libpng-dev
    libjpeg62-turbo-dev libfreetype-dev fonts-dejavu-core clang-format universal-ctags
    libfuse3-dev fuse3)
# Third-party SPI clients that tests run under the simulator; programs of the build machine only.
clients=(python3-spidev python3-periphery spi-tools)
packaging=(dpkg-dev lintian systemd man-db)
# What scripts/bench.sh alone needs, for this machine only: the renderer's benchmark draws its
# scene with pixman as well (a build without it leaves that benchmark out).
benchmark=(libpixman-1-dev)

native=$(dpkg --print-architecture)
arch=$native
with_packaging=0
while [ $# -gt 0 ]; do
    case $1 in
    --arch)
        arch=${2:?--arch needs an architecture}
        shift 2
        ;;
    --packaging)
        with_packaging=1
        shift
        ;;
    *)
        echo "deps.sh: unknown argument '$1'" >&2
        exit 1
        ;;
    esac
done

wanted=("${packages[@]}" "${clients[@]}")
[ "$arch" != "$native" ] || wanted+=("${benchmark[@]}")
[ $with_packaging = 0 ] || wanted+=("${packaging[@]}")
if [ "$arch" != "$native" ]; then
    wanted+=("crossbuild-essential-$arch" qemu-user-static)
    for p in "${packages[@]}"; do
        [[ $p != *-dev ]] || wanted+=("$p:$arch")
    done
fi

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# Another installation may hold the package manager's locks: wait for it, then try again.
retry() {
    local attempt
    for attempt in 1 2 3 4 5 6; do
        "$@" && return 0
        echo "deps.sh: '$*' failed (attempt $attempt); trying again in 20 s" >&2
        sleep 20
    done
    "$@"
}
apt_get() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"
}

if [ "$arch" != "$native" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "Adding the architecture $arch to dpkg"
    retry $sudo dpkg --add-architecture "$arch"
fi
echo "Installing missing packages: ${missing[*]}"
retry apt_get update -qq
retry apt_get install -y -qq "${missing[@]}"
