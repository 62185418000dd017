#!/bin/sh
# Fetches one Debian package with apt-get download and unpacks it once:
#   fetch-package.sh CACHE_DIR PACKAGE[:ARCH]
# Prints the unpacked tree. Fails loudly when the package cannot be fetched.
set -eu
cache=${1:?usage: fetch-package.sh CACHE_DIR PACKAGE[:ARCH]}
package=${2:?package missing}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

fail() {
  echo "fetch-package: $*" >&2
  exit 1
}

name=${package%%:*}
arch=$(dpkg --print-architecture)
case "$package" in *:*) arch=${package#*:} ;; esac
tree="$cache/${name}_$arch"
# Stages may fetch at once (parallel ctest): one unpacks, the other waits for it.
exec 9>"$cache/.lock"
flock 9
if [ -f "$tree/.complete" ]; then
  echo "$tree"
  exit 0
fi

deb=$(ls "$cache"/"${name}"_*_"$arch".deb 2>/dev/null | head -n 1 || true)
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
  deb=$(ls "$cache"/"${name}"_*_"$arch".deb 2>/dev/null | head -n 1 || true)
  [ -n "$deb" ] || fail "download of $package left no package file"
fi

rm -rf "$tree.partial"
mkdir -p "$tree.partial"
dpkg-deb -x "$deb" "$tree.partial" || fail "cannot unpack $deb"
rm -rf "$tree"
mv "$tree.partial" "$tree"
touch "$tree/.complete"
echo "$tree"
