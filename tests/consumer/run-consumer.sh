#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Installs a build tree into a fresh prefix, builds an outside program against it with pkg-config
# or with the CMake package, and runs it on the installed virtual camera (one camera expected).
# Usage: run-consumer.sh pkg-config|cmake BUILD_DIR WORK_DIR CC CXX [TOOLCHAIN_FILE [EMULATOR UMOCKDEV_PRELOAD]]
set -eu
way=$1 build=$2 work=$3 cc=$4 cxx=$5
toolchain=${6:-} emulator=${7:-} umockdev_preload=${8:-}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
for component in runtime development vcam; do
  cmake --install "$build" --prefix "$prefix" --component "$component" > "$work/install-$component.log"
done
# Only the interface is installed: every header declares something the library exports, or is
# included by one that does.
incdir="$prefix/include/zelkora"
( cd "$incdir" && find . -name '*.h' | sed 's|^\./||' | sort ) > "$work/installed-headers"
: > "$work/interface"
for h in $(cat "$work/installed-headers"); do
  grep -v '^[[:space:]]*\(#\|//\|/\*\|\*\)' "$incdir/$h" | grep -q 'ZELKORA_API' && echo "$h" >> "$work/interface"
done
while :; do
  for h in $(cat "$work/interface"); do
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$incdir/$h"
  done | cat - "$work/interface" | sort -u > "$work/closure"
  cmp -s "$work/closure" "$work/interface" && break
  mv "$work/closure" "$work/interface"
done
internal=$(comm -23 "$work/installed-headers" "$work/interface")
[ -z "$internal" ] || { echo "installed headers that are no part of the interface:" $internal; exit 1; }

libdir=$(dirname "$(find "$prefix" -name 'libzelkora.so.0' | head -n 1)")
[ -n "$libdir" ] || { echo "no libzelkora.so.0 installed under $prefix"; exit 1; }

case "$way" in
  pkg-config)
    pcdir="$libdir/pkgconfig"
    [ -f "$pcdir/zelkora.pc" ] || { echo "no zelkora.pc in $pcdir"; exit 1; }
    # Only the installed tree: the host's .pc files must not help.
    flags=$(PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH= pkg-config --cflags --libs zelkora)
    echo "pkg-config --cflags --libs zelkora: $flags"
    case "$flags" in *"$prefix"*) ;; *) echo "the flags do not point into $prefix"; exit 1 ;; esac
    # shellcheck disable=SC2086
    "$cc" -Wall -Werror ${CONSUMER_FLAGS:-} -o "$work/zelkora-consumer" "$here/project/main.c" $flags
    ;;
  cmake)
    set -- -S "$here/project" -B "$work/project" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
    if [ -n "$toolchain" ]; then
      set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    else
      set -- "$@" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
    fi
    command -v ninja > /dev/null 2>&1 && set -- "$@" -G Ninja
    if [ -n "${CONSUMER_FLAGS:-}" ]; then
      set -- "$@" -DCMAKE_C_FLAGS="$CONSUMER_FLAGS" -DCMAKE_CXX_FLAGS="$CONSUMER_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$CONSUMER_FLAGS"
    fi
    cmake "$@" > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    grep -q "Zelkora_DIR:PATH=$prefix/" "$work/project/CMakeCache.txt" ||
      { echo "find_package(Zelkora) did not find the installed package"; grep Zelkora_DIR "$work/project/CMakeCache.txt"; exit 1; }
    cmake --build "$work/project" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
    cp "$work/project/zelkora-consumer" "$work/zelkora-consumer"
    ;;
  *) echo "unknown way $way"; exit 2 ;;
esac

scenario="$prefix/share/zelkora-vcam/scenarios/demo.json"
[ -f "$scenario" ] || { echo "no installed scenario $scenario"; exit 1; }
if [ -n "$emulator" ]; then
  # An emulated program cannot be started through the runner script (no binfmt_misc): the same
  # environment goes in through the emulator.
  vcam=$(find "$prefix" -name libzelkora-vcam.so | head -n 1)
  "$emulator" -E LD_LIBRARY_PATH="$libdir" -E ZELKORA_VCAM_SCENARIO="$scenario" \
    -E LD_PRELOAD="$vcam:$umockdev_preload" "$work/zelkora-consumer" > "$work/output.txt"
else
  LD_LIBRARY_PATH="$libdir" "$prefix/bin/zelkora-vcam-run" "$scenario" "$work/zelkora-consumer" > "$work/output.txt"
fi
cat "$work/output.txt"
grep -qx "zelkora consumer: sdk env 0, cameras 1" "$work/output.txt"
if [ "$way" = cmake ]; then
  grep -qx "zelkora consumer: flash type 1 is SF_SST" "$work/output.txt"
fi
echo "consumer built with $way against $prefix: ok"
