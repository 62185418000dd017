#!/bin/sh
# Fetches Debian's 6.1 kernel image package and unpacks it once: fetch-kernel.sh CACHE_DIR.
# Prints the unpacked tree (boot/vmlinuz-*, lib/modules/<release>/). Fails loudly when the
# package cannot be fetched: the real-kernel tier must never pass without a kernel.
set -eu
cache=${1:?usage: fetch-kernel.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

fail() {
  echo "fetch-kernel: $*" >&2
  exit 1
}

# The newest 6.1 ABI the package lists know; the unsigned package carries the same kernel as
# the signed one without needing the signing chain.
pick_package() {
  apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' 2>/dev/null |
    cut -d' ' -f1 | sort -V | tail -n 1
}

package=${ZELKORA_VM_KERNEL_PACKAGE:-$(pick_package)}
if [ -z "$package" ]; then
  [ "$(id -u)" -eq 0 ] && apt-get update -qq >&2 || true
  package=$(pick_package)
fi
[ -n "$package" ] || fail "no linux-image-6.1.0-*-amd64-unsigned package known to apt (apt-get update?)"

tree="$cache/$package"
# Both stages may fetch at once (parallel ctest): one unpacks, the other waits for it.
exec 9>"$cache/.lock"
flock 9
if [ -f "$tree/.complete" ]; then
  echo "$tree"
  exit 0
fi

deb=$(ls "$cache"/"${package}"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  # apt-get download writes into the current directory; a stale package list can name a
  # version the mirror no longer has, so refresh the lists once before giving up.
  if ! (cd "$cache" && apt-get download "$package" >&2); then
    if [ "$(id -u)" -eq 0 ]; then
      apt-get update -qq >&2 || true
      (cd "$cache" && apt-get download "$package" >&2) || fail "cannot download $package"
    else
      fail "cannot download $package"
    fi
  fi
  deb=$(ls "$cache"/"${package}"_*.deb 2>/dev/null | head -n 1 || true)
  [ -n "$deb" ] || fail "download of $package left no package file"
fi

rm -rf "$tree.partial"
mkdir -p "$tree.partial"
dpkg-deb -x "$deb" "$tree.partial" || fail "cannot unpack $deb"
ls "$tree.partial"/boot/vmlinuz-* >/dev/null 2>&1 || fail "$deb holds no kernel image"
# The module dependency lists let the initramfs builder pick a module with what it needs.
release=$(ls "$tree.partial/lib/modules" | head -n 1)
depmod -b "$tree.partial" "$release" || fail "depmod failed for $release"
rm -rf "$tree"
mv "$tree.partial" "$tree"
touch "$tree/.complete"
echo "$tree"
