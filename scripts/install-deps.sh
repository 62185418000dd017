#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Installs the Debian packages a make target needs, only the missing ones, and says nothing when
# everything is there.  Usage: install-deps.sh [GROUP...]   (no group: all of them)
#   demo      build the library, the demo and the virtual camera, and run the demo
#   test      the test suite of the full and asan presets (with the real-kernel tier)
#   cross     the AArch64 cross-build and its tests under qemu-user
#   packages  the Debian packages and their checks
#   load      the two-core loaded CI run (scripts/ci-two-cores.sh)
#   format    the format and licence-line check (scripts/check-format.sh)
# Every group builds on the demo group. apt's output goes to a log, shown only when it fails.
set -e

DEMO_PACKAGES="cmake ninja-build g++ pkg-config make libudev-dev umockdev libumockdev-dev nlohmann-json3-dev
libjpeg62-turbo-dev libjpeg-turbo-progs"
# The zelkora tool and its manual page, built beside the tests (test and cross groups); man-db:
# a test reads the manual page as installed.
TOOL_PACKAGES="libcli11-dev zlib1g-dev help2man man-db"
# strace: the demo program's file calls are watched; v4l-utils: v4l2-ctl runs on the virtual
# camera; qemu-system-x86, busybox-static, cpio, kmod, xz-utils, file: the real-kernel tier, with
# the host's v4l2-compliance, v4l2-ctl and ffmpeg run in its guest; tmux: the tool's progress bar in a real terminal;
# gstreamer1.0-tools, gstreamer1.0-plugins-good, ffmpeg: those programs run on the virtual camera;
# libcamera-tools: cam reads the camera through the media controller (media-ctl is v4l-utils');
# uvcdynctrl: its --import maps extension-unit controls on the virtual camera;
# gstreamer1.0-plugins-base-apps (gst-device-monitor-1.0), udev (udevadm), usbutils (lsusb): they
# read the virtual camera's udev database and USB view.
# mender-client, mender-artifact, swupdate: the over-the-air engines run the camera's update
# module and install script; jq: those scripts read the tool's JSON; openssl, cpio: the tests
# sign and pack SWUpdate images; util-linux (unshare): Mender finds the module in a mount namespace;
# python3-jsonschema: every command's JSON output is checked against the tool's JSON Schema.
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev v4l-utils strace file tmux
qemu-system-x86 busybox-static cpio kmod xz-utils ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-good
libcamera-tools uvcdynctrl gstreamer1.0-plugins-base-apps udev usbutils
mender-client mender-artifact swupdate jq openssl util-linux python3-jsonschema"
# qemu-system-arm, cpio, kmod, xz-utils: the real-kernel tier's AArch64 guest.
CROSS_PACKAGES="g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
qemu-system-arm cpio kmod xz-utils"
# Target libraries of the AArch64 build, from Debian's multiarch arm64 packages.
CROSS_ARM64_PACKAGES="libc6:arm64 libstdc++6:arm64 zlib1g-dev:arm64 libudev-dev:arm64 libumockdev0:arm64 libglib2.0-dev:arm64
libgtest-dev:arm64 libgmock-dev:arm64 libjpeg62-turbo-dev:arm64"
# man-db: the tool's manual page is read from its package.
PACKAGES_PACKAGES="file binutils dpkg-dev lintian man-db"
# stress-ng: the CPU load beside the two-core CI run; util-linux: its taskset.
LOAD_PACKAGES="stress-ng util-linux"
# clang-format-14: the one version the tree is formatted with (scripts/check-format.sh pins it);
# git: the check formats the files git tracks.
FORMAT_PACKAGES="clang-format-14 git"
# libumockdev-dev and umockdev (which holds libumockdev-preload.so.0) cannot be installed for
# two architectures at once: installing the arm64 ones would remove the amd64 ones. Their
# arm64 files are unpacked into an overlay instead; the AArch64 toolchain file and the
# emulator look there (usr/lib/aarch64-linux-gnu under it).
ARM64_OVERLAY=${ZELKORA_ARM64_OVERLAY:-/opt/zelkora-arm64-overlay}
ARM64_OVERLAY_DEBS="libumockdev-dev:arm64 umockdev:arm64"

groups=${*:-demo test cross packages load format}
wanted=$DEMO_PACKAGES
cross=""
for group in $groups; do
  case "$group" in
    demo) ;;
    test) wanted="$wanted $TOOL_PACKAGES $TEST_PACKAGES" ;;
    cross) wanted="$wanted $TOOL_PACKAGES $CROSS_PACKAGES"; cross=yes ;;
    packages) wanted="$wanted $PACKAGES_PACKAGES" ;;
    load) wanted="$wanted $LOAD_PACKAGES" ;;
    format) wanted="$wanted $FORMAT_PACKAGES" ;;
    *) echo "install-deps: unknown group $group (demo, test, cross, packages, load, format)" >&2; exit 2 ;;
  esac
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for p in $wanted; do
  installed "$p" || missing="$missing $p"
done
need_arch=""
overlay_missing=""
if [ -n "$cross" ]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || need_arch=yes
  for p in $CROSS_ARM64_PACKAGES; do
    [ -z "$need_arch" ] && installed "$p" && continue
    missing="$missing $p"
  done
  for f in libumockdev-preload.so.0 libumockdev.so pkgconfig/umockdev-1.0.pc; do
    [ -e "$ARM64_OVERLAY/usr/lib/aarch64-linux-gnu/$f" ] || overlay_missing=yes
  done
fi
[ -z "$missing" ] && [ -z "$overlay_missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "install-deps: missing packages:$missing; install them as root or install sudo" >&2
    exit 1
  }
  SUDO=sudo
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs a command with its output in the log; on failure the log's end is shown.
quietly() {
  "$@" >"$log" 2>&1 || {
    status=$?
    tail -n 40 "$log" >&2
    echo "install-deps: failed ($status): $*" >&2
    exit "$status"
  }
}
# sudo drops the environment, so the apt settings go in through env.
APT="$SUDO env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0"

if [ -n "$need_arch" ]; then
  echo "install-deps: adding the arm64 architecture"
  $SUDO dpkg --add-architecture arm64
fi
echo "install-deps ($groups): updating the package lists"
quietly $APT update
if [ -n "$missing" ]; then
  echo "install-deps: installing$missing"
  # shellcheck disable=SC2086 # word lists by design
  quietly $APT install -y --no-install-recommends $missing
fi
if [ -n "$overlay_missing" ]; then
  echo "install-deps: unpacking into $ARM64_OVERLAY: $ARM64_OVERLAY_DEBS"
  work=$(mktemp -d)
  chmod a+rwx "$work"  # apt's download user writes there
  # shellcheck disable=SC2086
  (cd "$work" && quietly apt-get -q download $ARM64_OVERLAY_DEBS)
  $SUDO mkdir -p "$ARM64_OVERLAY"
  for deb in "$work"/*.deb; do
    $SUDO dpkg-deb -x "$deb" "$ARM64_OVERLAY"
  done
  rm -rf "$work"
  # The development link points at the shared library, which the installed libumockdev0:arm64
  # holds; the overlay gets its own copy so that the link resolves inside it.
  $SUDO cp -a /usr/lib/aarch64-linux-gnu/libumockdev.so.0* "$ARM64_OVERLAY/usr/lib/aarch64-linux-gnu/"
fi
echo "install-deps: done"
