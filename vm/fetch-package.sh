#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Fetches one Debian package with apt-get download and unpacks it once:
#   fetch-package.sh CACHE_DIR PACKAGE[:ARCH]
# Prints the unpacked tree. Fails loudly when the package cannot be fetched.
# The version and SHA-256 recorded for the package in recorded-packages.txt (beside this script)
# are preferred: the tier then runs on the same inputs every time. A file of the recorded version
# with another checksum is refused. When the mirror no longer has the recorded version, the
# newest one is taken and said so; the tree's .recorded file holds "no" then (run-stage.sh reads
# it), "yes" for the recorded package. With ZELKORA_VM_REFRESH=1 the newest version is taken and
# recorded.
set -eu
cache=${1:?usage: fetch-package.sh CACHE_DIR PACKAGE[:ARCH]}
package=${2:?package missing}
here=$(cd "$(dirname "$0")" && pwd)
record=${ZELKORA_VM_RECORD:-$here/recorded-packages.txt}
refresh=${ZELKORA_VM_REFRESH:-}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

fail() {
  echo "fetch-package: $*" >&2
  exit 1
}

name=${package%%:*}
arch=$(dpkg --print-architecture)
case "$package" in *:*) arch=${package#*:} ;; esac
# Stages may fetch at once (parallel ctest): one unpacks, the other waits for it.
exec 9>"$cache/.lock"
flock 9

# apt's file name of a version: an epoch's colon is written %3a.
file_of() {
  echo "$cache/${name}_$(echo "$1" | sed 's/:/%3a/')_$arch.deb"
}

# download [=VERSION]: apt-get download into the cache. A stale package list can name a version
# the mirror no longer has, so the lists are refreshed once before giving up.
download() {
  (cd "$cache" && apt-get download "$name:$arch$1" >&2) && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  apt-get update -qq >&2 || true
  (cd "$cache" && apt-get download "$name:$arch$1" >&2)
}

# unpack DEB RECORDED: the package's tree, unpacked once per version.
unpack() {
  version=$(dpkg-deb -f "$1" Version) || fail "cannot read $1"
  tree="$cache/${name}_$(echo "$version" | sed 's/:/%3a/')_$arch"
  if [ ! -f "$tree/.complete" ]; then
    rm -rf "$tree.partial"
    mkdir -p "$tree.partial"
    dpkg-deb -x "$1" "$tree.partial" || fail "cannot unpack $1"
    rm -rf "$tree"
    mv "$tree.partial" "$tree"
    touch "$tree/.complete"
  fi
  echo "$2" >"$tree/.recorded"
  echo "$name:$arch $version" >"$tree/.package"
  echo "$tree"
}

recorded_version="" recorded_sum=""
if [ -f "$record" ]; then
  line=$(awk -v n="$name" -v a="$arch" '$1 == n && $2 == a { print $3, $4 }' "$record")
  recorded_version=${line%% *}
  recorded_sum=${line#* }
fi

if [ -n "$recorded_version" ] && [ -z "$refresh" ]; then
  deb=$(file_of "$recorded_version")
  [ -f "$deb" ] || download "=$recorded_version" || true
  if [ -f "$deb" ]; then
    sum=$(sha256sum "$deb" | cut -d' ' -f1)
    [ "$sum" = "$recorded_sum" ] ||
      fail "$deb has SHA-256 $sum, not $recorded_sum as recorded in $record: refusing it"
    unpack "$deb" yes
    exit 0
  fi
  echo "fetch-package: WARNING: the mirror has no $name:$arch $recorded_version as recorded in $record; taking its newest version" >&2
fi

# The newest version the lists know.
version=$(apt-cache show "$name:$arch" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1 || true)
deb=""
[ -n "$version" ] && deb=$(file_of "$version")
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  download "" || fail "cannot download $name:$arch"
  deb=$(ls -t "$cache"/"${name}"_*_"$arch".deb 2>/dev/null | head -n 1 || true)
fi
[ -n "$deb" ] && [ -f "$deb" ] || fail "download of $name:$arch left no package file"
version=$(dpkg-deb -f "$deb" Version)
sum=$(sha256sum "$deb" | cut -d' ' -f1)
if [ -n "$refresh" ]; then
  # The record is rewritten whole: its comment, then one package a line, sorted.
  {
    grep '^#' "$record" 2>/dev/null || true
    {
      grep -v -e '^#' -e "^$name $arch " "$record" 2>/dev/null || true
      echo "$name $arch $version $sum"
    } | LC_ALL=C sort
  } >"$record.new"
  mv "$record.new" "$record"
  echo "fetch-package: recorded $name:$arch $version (SHA-256 $sum) in $record" >&2
  unpack "$deb" yes
elif [ "$version" = "$recorded_version" ] && [ "$sum" = "$recorded_sum" ]; then
  unpack "$deb" yes
else
  echo "fetch-package: WARNING: $name:$arch $version (SHA-256 $sum) is not recorded in $record" >&2
  unpack "$deb" no
fi
