# SPDX-License-Identifier: LicenseRef-zelkora
# Cross-build for AArch64 Linux with Debian's cross compiler and multiarch arm64 libraries;
# programs built here (tests included) run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# umockdev's development files and preload library cannot be installed for arm64 next to the
# amd64 ones, so scripts/install-deps.sh unpacks them into this overlay (a root that holds only
# usr/lib/aarch64-linux-gnu/...). Everything else comes from the multiarch packages under /usr.
set(ZELKORA_ARM64_OVERLAY "/opt/zelkora-arm64-overlay" CACHE PATH
    "Root holding the arm64 files of umockdev that cannot be installed with dpkg")

# Multiarch: target libraries live under /usr in their own triplet directories, so the host
# root is searched as well; the overlay is searched first.
set(CMAKE_FIND_ROOT_PATH ${ZELKORA_ARM64_OVERLAY} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the arm64 .pc files only (the host ones would hand out amd64 libraries).
set(ENV{PKG_CONFIG_LIBDIR}
    "${ZELKORA_ARM64_OVERLAY}/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The emulator runs test programs (ctest, test discovery) with the multiarch arm64 loader and
# libraries of the host (libc6:arm64, libstdc++6:arm64, ...). No -L root: qemu would then
# answer every open of "/" with that root, and libudev walks /sys from an O_PATH descriptor of
# "/". umockdev's preload library goes in through qemu's own environment switch, so that the
# emulated program (not the emulator) loads it and the test programs need not re-execute
# themselves (they cannot: without binfmt_misc an arm64 program cannot exec another one). It is
# named, not given by path, and found through LD_LIBRARY_PATH: host programs that a test starts
# inherit both, skip the arm64 file and load their own umockdev preload library, as natively.
set(ZELKORA_ARM64_OVERLAY_LIBDIR "${ZELKORA_ARM64_OVERLAY}/usr/lib/aarch64-linux-gnu")
set(ZELKORA_ARM64_UMOCKDEV_PRELOAD "${ZELKORA_ARM64_OVERLAY_LIBDIR}/libumockdev-preload.so.0")
find_program(ZELKORA_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELKORA_QEMU_AARCH64} -E LD_LIBRARY_PATH=${ZELKORA_ARM64_OVERLAY_LIBDIR}
    -E LD_PRELOAD=libumockdev-preload.so.0)
# The build tree's zelkora-vcam-run starts the (arm64) program it is given through qemu, which
# hands the runner's LD_PRELOAD on to it.
set(ZELKORA_VCAM_RUN_EMULATOR "${ZELKORA_QEMU_AARCH64} -E LD_LIBRARY_PATH=${ZELKORA_ARM64_OVERLAY_LIBDIR}")
