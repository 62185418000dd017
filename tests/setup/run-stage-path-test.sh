#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# The real-kernel tier for a normal user: depmod and modprobe live in /sbin and /usr/sbin, which
# such a user's PATH lacks. With that PATH the stage driver must find them and get as far as the
# kernel fetch (here made to fail, with no package known to apt); a tool that really is missing
# is named, with the group that installs it.
# Usage: run-stage-path-test.sh SOURCE_DIR
set -u
run_stage="$1/vm/run-stage.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for tool in depmod modprobe; do
  for dir in /usr/local/bin /usr/bin /bin; do
    [ -x "$dir/$tool" ] && { echo "FAIL: $dir/$tool exists, so this test proves nothing"; exit 1; }
  done
done

# apt knows no kernel, none is recorded and the user is not root: the kernel fetch fails at
# once, offline.
ZELKORA_VM_RECORD="$work/no-record"
export ZELKORA_VM_RECORD
mkdir -p "$work/stand-ins" "$work/cache"
printf '#!/bin/sh\nexit 0\n' > "$work/stand-ins/apt-cache"
printf '#!/bin/sh\necho 1000\n' > "$work/stand-ins/id"
chmod +x "$work/stand-ins/"*

stage() {
  "$@" /bin/sh "$run_stage" --name path-test --stage /dev/null --work "$work/out" --cache "$work/cache" \
    --expect none > "$work/stage.out" 2>&1
  echo $? > "$work/stage.rc"
}

# A normal user's PATH, as Debian's login sets it.
stage env PATH="$work/stand-ins:/usr/local/bin:/usr/bin:/bin"
[ "$(cat "$work/stage.rc")" -ne 0 ] || fail "the stage passed without a kernel"
grep -q 'is not found' "$work/stage.out" && fail "a tool is not found with a normal user's PATH: $(cat "$work/stage.out")"
grep -q 'no kernel to boot' "$work/stage.out" || fail "the stage did not reach the kernel fetch: $(cat "$work/stage.out")"

# Without the emulator: it is named, not kmod.
mkdir -p "$work/no-qemu"
for tool in dirname; do ln -s "$(command -v "$tool")" "$work/no-qemu/$tool"; done
stage env PATH="$work/no-qemu"
[ "$(cat "$work/stage.rc")" -eq 1 ] || fail "a missing emulator: exit $(cat "$work/stage.rc")"
grep -q 'run-stage: qemu-system-x86_64 is not found in .* (package qemu-system-x86; scripts/install-deps.sh test installs it)' "$work/stage.out" ||
  fail "the missing emulator is not named: $(cat "$work/stage.out")"
grep -q 'depmod\|modprobe\|kmod' "$work/stage.out" && fail "kmod is blamed: $(cat "$work/stage.out")"

[ $status -eq 0 ] && echo "run-stage: depmod and modprobe found with a normal user's PATH; a missing tool named"
exit $status
