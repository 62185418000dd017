#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Host-side driver of one stage of the real-kernel tier (run by ctest): fetches the kernel,
# builds the stage's initramfs, boots it and fails unless the guest reports every expected
# check as passed and finishes in time.
#   run-stage.sh --name NAME --stage SCRIPT --work DIR --cache DIR --timeout SECONDS
#                --expect "CHECK..." [--arch amd64|arm64]
#                [--package NAME]... [--package-program PATH]... [--compare NAME=STORED]...
#                [--same NAME=STORED]...
#                [build-initramfs.sh options: --module, --program, --file]
# --package fetches a Debian package of the guest's architecture (for a guest of another one,
# whose packaged programs the host cannot install); --package-program names a program by its
# path inside the fetched packages. --compare wants the v4l2-compliance report NAME the guest
# put out to hold the same results as the stored report STORED (compare-compliance.sh); --same
# wants the file NAME the guest put out to read exactly as STORED.
# With --arch arm64 the guest is an AArch64 machine booting Debian's arm64 kernel with the
# arm64 busybox, and must report `uname -m` as aarch64.
# Warnings (a time limit of v4l2-compliance missed, inputs other than the recorded ones) pass
# but are said in the log as "run-stage: WARNING: ..." and kept in WORK/NAME.warnings.
# When a fetched package is not the one recorded (recorded-packages.txt), a difference from the
# stored results is a warning with the command that refreshes record and results; on the
# recorded inputs it fails. With ZELKORA_VM_REFRESH=1 a clean guest's reports replace the
# stored ones (scripts/refresh-vm-record.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

name="" stage="" work="" cache="" limit=300 expect="" pass_on="" arch=amd64 packages="" package_programs="" compares="" sames=""
while [ $# -gt 0 ]; do
  case "$1" in
    --name) name=$2; shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --package) packages="$packages $2"; shift 2 ;;
    --package-program) package_programs="$package_programs $2"; shift 2 ;;
    --compare) compares="$compares $2"; shift 2 ;;
    --same) sames="$sames $2"; shift 2 ;;
    --module | --program | --file) pass_on="$pass_on $1 $2"; shift 2 ;;
    *) echo "run-stage: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$name" ] && [ -n "$stage" ] && [ -n "$work" ] && [ -n "$cache" ] && [ -n "$expect" ] || {
  echo "run-stage: --name, --stage, --work, --cache and --expect are needed" >&2
  exit 2
}

# depmod and modprobe live in /sbin and /usr/sbin, which a normal user's PATH lacks; the
# kernel fetch and the initramfs builder run them too.
PATH=$PATH:/usr/sbin:/sbin
export PATH
# The emulator of each guest comes with the group of its make target.
case "$arch" in
  amd64) qemu=qemu-system-x86_64:qemu-system-x86 machine=x86_64 group=test ;;
  arm64) qemu=qemu-system-aarch64:qemu-system-arm machine=aarch64 group=cross ;;
  *) echo "run-stage: unknown architecture $arch" >&2; exit 2 ;;
esac
# Each tool with its Debian package.
for pair in $qemu cpio:cpio depmod:kmod modprobe:kmod readelf:binutils apt-get:apt dpkg-deb:dpkg; do
  tool=${pair%%:*}
  command -v "$tool" >/dev/null 2>&1 || {
    echo "run-stage: $tool is not found in $PATH (package ${pair#*:}; scripts/install-deps.sh $group installs it)" >&2
    exit 1
  }
done

mkdir -p "$work"
warnings="$work/$name.warnings"
rm -f "$warnings"
warn() {
  echo "run-stage: WARNING: $*" >&2
  echo "$*" >>"$warnings"
}
refresh_command="scripts/refresh-vm-record.sh"
tree=$("$here/fetch-kernel.sh" "$cache" "$arch") || {
  echo "run-stage: FAILED: no kernel to boot (see above); the real-kernel tier cannot run" >&2
  exit 1
}
fetched=$tree
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  command -v busybox >/dev/null 2>&1 || {
    echo "run-stage: busybox is missing (scripts/install-deps.sh installs busybox-static)" >&2
    exit 1
  }
  guest_side=""
else
  bb=$("$here/fetch-package.sh" "$cache" "busybox-static:$arch") || {
    echo "run-stage: FAILED: no busybox-static:$arch for the guest" >&2
    exit 1
  }
  guest_side="--busybox $bb/bin/busybox --multiarch $machine-linux-gnu"
  fetched="$fetched $bb"
fi
trees=""
for p in $packages; do
  t=$("$here/fetch-package.sh" "$cache" "$p:$arch") || {
    echo "run-stage: FAILED: cannot fetch $p:$arch for the guest" >&2
    exit 1
  }
  trees="$trees $t"
  fetched="$fetched $t"
  guest_side="$guest_side --libdir $t/usr/lib/$machine-linux-gnu --libdir $t/lib/$machine-linux-gnu"
done
for p in $package_programs; do
  found=""
  for t in $trees; do
    [ -x "$t$p" ] && found="$t$p"
  done
  [ -n "$found" ] || {
    echo "run-stage: FAILED: no fetched package holds $p" >&2
    exit 1
  }
  guest_side="$guest_side --program $found"
done
# The inputs as recorded, or which are not.
off_record=""
for t in $fetched; do
  [ "$(cat "$t/.recorded" 2>/dev/null)" = yes ] || off_record="$off_record $(cat "$t/.package" 2>/dev/null || basename "$t")"
done
if [ -n "$off_record" ]; then
  warn "not the recorded inputs ($here/recorded-packages.txt):$off_record; differences from the stored real-driver results are warnings on these; to record them and refresh the results: $refresh_command"
fi

# shellcheck disable=SC2086 # the options are word lists by design
"$here/build-initramfs.sh" --kernel "$tree" --init "$here/guest-init.sh" --out "$work/$name.cpio" \
  --file "$stage=/zelkora/stage.sh" --file "$here/guest-lib.sh=/zelkora/guest-lib.sh" $guest_side $pass_on

console="$work/$name.console"
# A report of an earlier run must not stand in for one this guest failed to put out.
for c in $compares $sames; do
  rm -f "$work/${c%%=*}"
done
status=0
"$here/boot.sh" "$tree" "$work/$name.cpio" "$limit" "$arch" >"$console" 2>&1 || status=$?
tr -d '\r' <"$console" >"$console.txt"
cat "$console.txt"

# Files the guest put on the console between ZELKORA-VM-FILE-BEGIN/END NAME lines (peer test
# reports) are kept verbatim in the work directory.
awk -v dir="$work" '
  /^ZELKORA-VM-FILE-BEGIN / { out = dir "/" $2; printf "" > out; next }
  /^ZELKORA-VM-FILE-END / { close(out); out = ""; next }
  out != "" { print >> out }
' "$console.txt"

verdict=0
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "run-stage: FAILED: the guest did not finish within $limit s" >&2
  verdict=1
elif [ "$status" -ne 0 ]; then
  echo "run-stage: FAILED: qemu ended with status $status" >&2
  verdict=1
fi
grep -qx "ZELKORA-VM-MACHINE $machine" "$console.txt" || {
  echo "run-stage: FAILED: the guest did not report the machine $machine" >&2
  verdict=1
}
clean=yes
grep -q '^ZELKORA-VM-END failures=0$' "$console.txt" || {
  echo "run-stage: FAILED: the guest did not report a clean end" >&2
  verdict=1
  clean=""
}
grep '^ZELKORA-VM-NOTE ' "$console.txt" | sed 's/^ZELKORA-VM-NOTE /run-stage: /' >&2 || true
grep '^ZELKORA-VM-WARNING ' "$console.txt" | sed 's/^ZELKORA-VM-WARNING //' | while read -r line; do
  warn "$line"
done

# differs WHAT: a difference from the stored results fails on the recorded inputs, else warns.
differs() {
  if [ -n "$off_record" ]; then
    warn "$1 (on inputs other than the recorded ones, not judged); to record them and refresh the results: $refresh_command"
  else
    echo "run-stage: FAILED: $1; when the driver changed, record it and refresh the results: $refresh_command" >&2
    verdict=1
  fi
}
if grep '^ZELKORA-VM-CHECK .* FAIL' "$console.txt" >&2; then
  echo "run-stage: FAILED: guest checks failed (above)" >&2
  verdict=1
fi
for c in $compares; do
  if "$here/compare-compliance.sh" "$work/${c%%=*}" "${c#*=}" 2>"$work/$name.compare.err"; then
    cat "$work/$name.compare.err" >&2
    grep 'WARNING: ' "$work/$name.compare.err" | sed 's/^.*WARNING: //' | while read -r line; do warn "${c%%=*}: $line"; done
  else
    cat "$work/$name.compare.err" >&2
    if [ ! -s "$work/${c%%=*}" ]; then
      echo "run-stage: FAILED: the guest put out no ${c%%=*}" >&2
      verdict=1
    else
      differs "the guest's ${c%%=*} differs from ${c#*=}"
    fi
  fi
done
for c in $sames; do
  if [ ! -f "$work/${c%%=*}" ]; then
    echo "run-stage: FAILED: the guest put out no ${c%%=*}" >&2
    verdict=1
  elif ! diff "${c#*=}" "$work/${c%%=*}" >&2; then
    differs "the guest's ${c%%=*} differs from ${c#*=} (< stored, > guest)"
  fi
done
if [ -n "${ZELKORA_VM_REFRESH:-}" ] && [ -n "$clean" ]; then
  for c in $compares $sames; do
    [ -s "$work/${c%%=*}" ] && cp "$work/${c%%=*}" "${c#*=}" && echo "run-stage: refreshed ${c#*=}" >&2
  done
fi
for check in $expect; do
  grep -qx "ZELKORA-VM-CHECK $check PASS" "$console.txt" || {
    echo "run-stage: FAILED: no pass reported for check $check" >&2
    verdict=1
  }
done
if [ "$verdict" -eq 0 ]; then
  echo "run-stage: $name passed on $machine: $expect"
  [ -s "$warnings" ] && echo "run-stage: $name passed with $(wc -l <"$warnings") warnings (above, and in $warnings)"
fi
exit "$verdict"
