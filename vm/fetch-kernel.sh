#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Fetches Debian's 6.1 kernel image package for an architecture (amd64 by default, or arm64)
# and unpacks it once: fetch-kernel.sh CACHE_DIR [ARCH]. The recorded kernel is preferred, else
# (said plainly) the newest the mirror has. Prints the unpacked tree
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

# The kernel recorded for the architecture (recorded-packages.txt, see fetch-package.sh), unless
# the record is being refreshed.
record=${ZELKORA_VM_RECORD:-$here/recorded-packages.txt}
recorded=""
if [ -z "${ZELKORA_VM_REFRESH:-}" ] && [ -f "$record" ]; then
  recorded=$(awk -v a="$arch" '$2 == a && $1 ~ ("^linux-image-6\\.1\\.0-[0-9]+-" a "-unsigned$") { print $1 }' "$record" | head -n 1)
fi

# A package named in the environment is taken for its own architecture only.
package=${ZELKORA_VM_KERNEL_PACKAGE:-}
case "$package" in *-"$arch"-unsigned) ;; *) package=$recorded ;; esac
tree=""
if [ -n "$package" ]; then
  tree=$("$here/fetch-package.sh" "$cache" "$package:$arch") ||
    echo "fetch-kernel: WARNING: cannot fetch $package:$arch; taking the newest 6.1 kernel the mirror has" >&2
fi
if [ -z "$tree" ]; then
  package=$(pick_package)
  if [ -z "$package" ]; then
    [ "$(id -u)" -eq 0 ] && apt-get update -qq >&2 || true
    package=$(pick_package)
  fi
  [ -n "$package" ] || fail "no linux-image-6.1.0-*-$arch-unsigned package known to apt (apt-get update? for arm64: dpkg --add-architecture arm64)"
  if [ -n "${ZELKORA_VM_REFRESH:-}" ] && [ -f "$record" ]; then
    # The record keeps one kernel an architecture.
    awk -v a="$arch" -v keep="$package" '!($2 == a && $1 ~ /^linux-image-/ && $1 != keep)' "$record" >"$record.new"
    mv "$record.new" "$record"
  fi
  tree=$("$here/fetch-package.sh" "$cache" "$package:$arch") || fail "cannot fetch $package:$arch"
fi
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
