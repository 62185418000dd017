#!/bin/sh
# Fetches Debian's 6.1 kernel image package for an architecture (amd64 by default, or arm64)
# and unpacks it once: fetch-kernel.sh CACHE_DIR [ARCH]. Prints the unpacked tree
# (boot/vmlinuz-*, lib/modules/<release>/). Fails loudly when the package cannot be fetched:
# the real-kernel tier must never pass without a kernel.
set -eu
cache=${1:?usage: fetch-kernel.sh CACHE_DIR [ARCH]}
arch=${2:-amd64}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "fetch-kernel: $*" >&2
  exit 1
}

# The newest 6.1 ABI the package lists know; the unsigned package carries the same kernel as
# the signed one without needing the signing chain.
pick_package() {
  apt-cache search --names-only "^linux-image-6\.1\.0-[0-9]+-$arch-unsigned\$" 2>/dev/null |
    cut -d' ' -f1 | sort -V | tail -n 1
}

# A package named in the environment is taken for its own architecture only.
package=${ZELKORA_VM_KERNEL_PACKAGE:-}
case "$package" in *-"$arch"-unsigned) ;; *) package=$(pick_package) ;; esac
if [ -z "$package" ]; then
  [ "$(id -u)" -eq 0 ] && apt-get update -qq >&2 || true
  package=$(pick_package)
fi
[ -n "$package" ] || fail "no linux-image-6.1.0-*-$arch-unsigned package known to apt (apt-get update? for arm64: dpkg --add-architecture arm64)"

tree=$("$here/fetch-package.sh" "$cache" "$package:$arch") || fail "cannot fetch $package:$arch"
ls "$tree"/boot/vmlinuz-* >/dev/null 2>&1 || fail "$package holds no kernel image"
# The module dependency lists let the initramfs builder pick a module with what it needs.
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$tree/.depmod" ]; then
  release=$(ls "$tree/lib/modules" | head -n 1)
  depmod -b "$tree" "$release" || fail "depmod failed for $release"
  touch "$tree/.depmod"
fi
echo "$tree"
