# Shared by the toolchain files: a Debian cross toolchain for EVE_TRIPLET, the target's libraries
# from multiarch (/usr/lib/<triplet>), its programs run under qemu-user.
#
# qemu runs without -L: the target's loader and libraries are where multiarch put them, and a
# sysroot given with -L would pair the cross toolchain's loader with the target's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${EVE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${EVE_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${EVE_TRIPLET})
# pkg-config, if a find module asks it, reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${EVE_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Build-time tools (pack_logo) and the tests run through the emulator.
find_program(EVE_QEMU qemu-${EVE_QEMU_ARCH}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EVE_QEMU})

# Qt's own build tools (moc and friends) are the build machine's.
set(QT_HOST_PATH /usr CACHE PATH "")
