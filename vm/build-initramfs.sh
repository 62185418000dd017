#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Builds a guest initramfs from Debian's kernel tree, busybox-static, the named kernel modules
# (with what they depend on) and the given programs with their shared libraries and loader.
#   build-initramfs.sh --kernel TREE --init SCRIPT --out FILE
#                      [--busybox FILE] [--multiarch TRIPLET] [--libdir DIR]...
#                      [--module NAME]... [--program FILE]... [--file SRC=DEST]...
# Programs land in /zelkora/bin; system libraries at the path the host's loader resolves them
# to, build-tree libraries in /zelkora/lib. Programs of another architecture (--multiarch, for
# example aarch64-linux-gnu) are resolved from their ELF dynamic sections against the host's
# multiarch libraries of that triplet (and the --libdir directories, for unpacked packages),
# since the host's ldd cannot run them.
set -eu

fail() {
  echo "build-initramfs: $*" >&2
  exit 1
}

kernel="" init="" out="" modules="" programs="" files="" busybox="" multiarch="" libdirs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --kernel) kernel=$2; shift 2 ;;
    --init) init=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --module) modules="$modules $2"; shift 2 ;;
    --program) programs="$programs $2"; shift 2 ;;
    --file) files="$files $2"; shift 2 ;;
    --busybox) busybox=$2; shift 2 ;;
    --multiarch) multiarch=$2; shift 2 ;;
    --libdir) libdirs="$libdirs $2"; shift 2 ;;
    *) fail "unknown argument $1" ;;
  esac
done
[ -n "$kernel" ] && [ -n "$init" ] && [ -n "$out" ] || fail "--kernel, --init and --out are needed"
[ -d "$kernel/lib/modules" ] || fail "$kernel is not an unpacked kernel tree"
kernel=$(cd "$kernel" && pwd)
if [ -z "$busybox" ]; then
  busybox=$(command -v busybox) || fail "busybox-static is not installed"
fi
[ -x "$busybox" ] || fail "$busybox missing"
readelf -l "$busybox" 2>/dev/null | grep -q 'INTERP' &&
  fail "$busybox is not the static busybox (install busybox-static)"

release=$(ls "$kernel/lib/modules" | head -n 1)
stage=$(mktemp -d "${out}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/sbin" "$stage/dev" "$stage/proc" "$stage/sys" "$stage/tmp" "$stage/run" \
  "$stage/zelkora/bin" "$stage/lib/modules/$release"
cp "$busybox" "$stage/bin/busybox"
cp "$init" "$stage/init"
chmod 755 "$stage/init"

# Modules: kmod resolves the dependency chain in the host copy of the tree; the guest gets the
# chain (decompressed, for busybox's loader) and a dependency list of its own.
for m in $modules; do
  chain=$(modprobe -d "$kernel" -S "$release" --show-depends "$m") || fail "module $m not found in $release"
  echo "$chain" | while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    rel=${path#"$kernel"/}
    dest="$stage/$rel"
    mkdir -p "$(dirname "$dest")"
    case "$path" in
      *.ko.xz) xz -dc "$path" >"${dest%.xz}" ;;
      *.ko.zst) zstd -qdc "$path" >"${dest%.zst}" ;;
      *.ko.gz) gzip -dc "$path" >"${dest%.gz}" ;;
      *) cp "$path" "$dest" ;;
    esac
  done || exit 1
done
for f in modules.order modules.builtin modules.builtin.modinfo; do
  [ -f "$kernel/lib/modules/$release/$f" ] && cp "$kernel/lib/modules/$release/$f" "$stage/lib/modules/$release/"
done
depmod -b "$stage" "$release" || fail "depmod failed"

copy_library() {
  src=$1
  # Libraries from a build tree (wherever the checkout lives, /tmp included, which the guest
  # mounts a tmpfs over) go to /zelkora/lib, on the guest's library path; system libraries
  # keep their place.
  case "$src" in
    /lib/*|/lib64/*|/usr/lib/*|/usr/lib64/*) dest=$src ;;
    *) dest=/zelkora/lib/$(basename "$src") ;;
  esac
  [ -e "$stage$dest" ] && return 0
  mkdir -p "$stage$(dirname "$dest")"
  cp -L "$src" "$stage$dest"
}

# needed_of FILE: "NAME DIR..." lines, the shared objects FILE names and where it asks for them.
foreign_dirs() {
  readelf -d "$1" 2>/dev/null | sed -n 's/.*(RUN\{0,1\}PATH).*\[\(.*\)\]/\1/p' | tr ':' ' '
  echo "/lib/$multiarch /usr/lib/$multiarch $libdirs"
}

# resolve_foreign FILE: copies the libraries FILE needs, and theirs, and its loader.
resolve_foreign() {
  interp=$(readelf -l "$1" 2>/dev/null | sed -n 's/.*program interpreter: \(.*\)\]/\1/p')
  if [ -n "$interp" ] && [ ! -e "$stage$interp" ]; then
    [ -e "$interp" ] || fail "$1 needs the loader $interp, which the host lacks (libc6:${multiarch%%-*})"
    mkdir -p "$stage$(dirname "$interp")"
    cp -L "$interp" "$stage$interp"
  fi
  dirs=$(foreign_dirs "$1")
  for lib in $(readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    found=""
    for d in $dirs; do
      [ -e "$d/$lib" ] && { found="$d/$lib"; break; }
    done
    [ -n "$found" ] || fail "$1 needs $lib, which is not in $dirs"
    case "$found" in /lib/*|/usr/lib/*) dest=$found ;; *) dest=/zelkora/lib/$lib ;; esac
    [ -e "$stage$dest" ] && continue
    copy_library "$found"
    resolve_foreign "$found"
    dirs=$(foreign_dirs "$1")
  done
}

for p in $programs; do
  [ -x "$p" ] || fail "program $p missing"
  cp -L "$p" "$stage/zelkora/bin/"
  if [ -n "$multiarch" ]; then
    resolve_foreign "$p"
    continue
  fi
  # ldd lines: "name => /path (addr)", or "/path (addr)" for the loader.
  ldd "$p" 2>/dev/null | while read -r a b c rest; do
    if [ "$b" = "=>" ]; then
      [ "$c" = "not" ] && fail "$p needs $a, which the host cannot resolve"
      case "$c" in /*) copy_library "$c" ;; esac
    else
      case "$a" in /*) copy_library "$a" ;; esac
    fi
  done || exit 1
done

for f in $files; do
  src=${f%%=*}
  dest=${f#*=}
  [ -e "$src" ] || fail "file $src missing"
  mkdir -p "$stage$(dirname "$dest")"
  cp -L "$src" "$stage$dest"
done

(cd "$stage" && find . -print0 | cpio --null -o -H newc --quiet) >"$out.tmp"
mv "$out.tmp" "$out"
