# Cross build for armhf boards: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(EVE_TRIPLET arm-linux-gnueabihf)
set(EVE_QEMU_ARCH arm)
# GCC's note that GCC 7.1 changed how some arguments are passed on 32-bit ARM concerns code built
# by older compilers, which nothing here links with.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
