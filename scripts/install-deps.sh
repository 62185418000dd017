#!/bin/sh
# Installs the Debian packages the build, the tests, the demo, the AArch64 cross-build and the
# package build need (only missing ones; silent when everything is there).
set -e
PACKAGES="cmake ninja-build g++ pkg-config make libudev-dev umockdev libumockdev-dev nlohmann-json3-dev
libjpeg62-turbo-dev libjpeg-turbo-progs libgtest-dev libgmock-dev libbenchmark-dev v4l-utils
gstreamer1.0-tools gstreamer1.0-plugins-good ffmpeg
file binutils dpkg-dev lintian
g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
qemu-system-x86 busybox-static cpio kmod xz-utils"
# Target libraries of the AArch64 build, from Debian's multiarch arm64 packages.
ARM64_PACKAGES="libc6:arm64 libstdc++6:arm64 libudev-dev:arm64 libumockdev0:arm64 libglib2.0-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
libjpeg62-turbo-dev:arm64"
# libumockdev-dev and umockdev (which holds libumockdev-preload.so.0) cannot be installed for
# two architectures at once: installing the arm64 ones would remove the amd64 ones. Their
# arm64 files are unpacked into an overlay instead; the AArch64 toolchain file and the
# emulator look there (usr/lib/aarch64-linux-gnu under it).
ARM64_OVERLAY=${ZELKORA_ARM64_OVERLAY:-/opt/zelkora-arm64-overlay}
ARM64_OVERLAY_DEBS="libumockdev-dev:arm64 umockdev:arm64"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for p in $PACKAGES; do
  installed "$p" || missing="$missing $p"
done
need_arch=""
dpkg --print-foreign-architectures | grep -qx arm64 || need_arch=yes
for p in $ARM64_PACKAGES; do
  [ -z "$need_arch" ] && installed "$p" && continue
  missing="$missing $p"
done
overlay_missing=""
for f in libumockdev-preload.so.0 libumockdev.so pkgconfig/umockdev-1.0.pc; do
  [ -e "$ARM64_OVERLAY/usr/lib/aarch64-linux-gnu/$f" ] || overlay_missing=yes
done
[ -z "$missing" ] && [ -z "$overlay_missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ -n "$need_arch" ]; then
  echo "Adding the arm64 architecture"
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
if [ -n "$overlay_missing" ]; then
  echo "Unpacking into $ARM64_OVERLAY: $ARM64_OVERLAY_DEBS"
  work=$(mktemp -d)
  chmod a+rwx "$work"  # apt's download user writes there
  (cd "$work" && apt-get download -qq $ARM64_OVERLAY_DEBS)
  $SUDO mkdir -p "$ARM64_OVERLAY"
  for deb in "$work"/*.deb; do
    $SUDO dpkg-deb -x "$deb" "$ARM64_OVERLAY"
  done
  rm -rf "$work"
  # The development link points at the shared library, which the installed libumockdev0:arm64
  # holds; the overlay gets its own copy so that the link resolves inside it.
  $SUDO cp -a /usr/lib/aarch64-linux-gnu/libumockdev.so.0* "$ARM64_OVERLAY/usr/lib/aarch64-linux-gnu/"
fi
