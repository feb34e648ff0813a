# Sourced by the scripts: the Debian architectures the project builds for.
#   select_arch ARCH   sets triplet (the multiarch triplet, also the toolchain file's name) and
#                      qemu_arch (qemu-user's name for it), or fails naming the choices
select_arch() {
    case $1 in
    amd64) triplet=x86_64-linux-gnu qemu_arch=x86_64 ;;
    arm64) triplet=aarch64-linux-gnu qemu_arch=aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf qemu_arch=arm ;;
    *)
        echo "unknown architecture '$1' (amd64, arm64 or armhf)" >&2
        return 1
        ;;
    esac
}
