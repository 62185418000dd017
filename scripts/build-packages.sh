#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Builds the Debian packages of a configured and built tree with CPack, runs lintian on them
# (errors fail, warnings are shown) and checks that their programs are of the expected machine.
# Usage: scripts/build-packages.sh BUILD_DIR amd64|arm64
set -eu
build=$(cd "$1" && pwd)
arch=$2
case "$arch" in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
out="$build/packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Debian packages for $arch from $build"
rm -rf "$out"
# dpkg-shlibdeps reads the target architecture from the environment.
if ! (cd "$build" && DEB_HOST_ARCH=$arch cpack -G DEB --config CPackConfig.cmake > "$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  exit 1
fi

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
status=0
for package in libzelkora0 libzelkora-dev zelkora-demo zelkora zelkora-vcam; do
  deb="$out/${package}_${version}_${arch}.deb"
  if [ ! -f "$deb" ]; then
    echo "FAIL: $deb was not built"
    status=1
    continue
  fi
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "FAIL: $deb is not Architecture: $arch"; status=1; }
  dpkg-deb -x "$deb" "$work/$package"
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
[ $status -eq 0 ] || exit 1

# The compiled files of the packages, each of the target machine.
libdir="usr/lib/$(ls "$work/libzelkora0/usr/lib")"
for file in "$work/libzelkora0/$libdir/libzelkora.so.$version" "$work/zelkora-demo/usr/bin/zelkora-demo" \
            "$work/zelkora/usr/bin/zelkora" \
            "$work/zelkora-vcam/$libdir/zelkora/libzelkora-vcam.so"; do
  description=$(file -b "$file")
  echo "file ${file#"$work/"}: $description"
  case "$description" in
    *"$machine"*) ;;
    *) echo "FAIL: ${file#"$work/"} is not $machine"; status=1 ;;
  esac
done
[ -L "$work/libzelkora-dev/$libdir/libzelkora.so" ] || { echo "FAIL: libzelkora-dev has no development link"; status=1; }
[ -f "$work/libzelkora-dev/$libdir/pkgconfig/zelkora.pc" ] || { echo "FAIL: libzelkora-dev has no zelkora.pc"; status=1; }
[ -f "$work/libzelkora-dev/$libdir/cmake/Zelkora/ZelkoraConfig.cmake" ] ||
  { echo "FAIL: libzelkora-dev has no CMake package"; status=1; }
# The tool's manual page reads from the package as installed, and its completion is there.
MANPATH="$work/zelkora/usr/share/man" man -P cat zelkora 2>/dev/null | grep -q 'zelkora update' ||
  { echo "FAIL: man zelkora does not show the tool's manual page"; status=1; }
[ -f "$work/zelkora/usr/share/bash-completion/completions/zelkora" ] ||
  { echo "FAIL: zelkora has no bash completion"; status=1; }
# The over-the-air files, executable where Mender and SWUpdate look for them.
for file in usr/share/mender/modules/v3/zelkora-camera usr/share/mender/inventory/mender-inventory-zelkora-cameras \
            usr/libexec/zelkora/zelkora-swupdate-camera usr/share/zelkora/swupdate/zelkora-camera.sh; do
  [ -x "$work/zelkora/$file" ] || { echo "FAIL: zelkora has no executable /$file"; status=1; }
done
[ -f "$work/zelkora/usr/share/doc/zelkora/updating-a-fleet.md" ] ||
  { echo "FAIL: zelkora has no updating-a-fleet.md"; status=1; }
# The JSON Schema of the tool's --json output, for the programs that read it.
[ -f "$work/zelkora/usr/share/zelkora/zelkora-output.schema.json" ] ||
  { echo "FAIL: zelkora has no JSON Schema of its output"; status=1; }
grep -qx 'prefix=/usr' "$work/libzelkora-dev/$libdir/pkgconfig/zelkora.pc" ||
  { echo "FAIL: zelkora.pc does not say prefix=/usr"; status=1; }

echo "== lintian ($arch)"
# lintian fails on errors; warnings are listed and allowed.
lintian_status=0
lintian --fail-on error "$out"/*.deb > "$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v 'running with root privileges is not recommended' "$work/lintian.txt" || true
if [ $lintian_status -ne 0 ] || grep -q '^E: ' "$work/lintian.txt"; then
  echo "FAIL: lintian reports errors"
  status=1
fi
[ $status -eq 0 ] && echo "packages for $arch: ok ($out)"
exit $status
