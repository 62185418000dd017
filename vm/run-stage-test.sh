#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# run-stage.sh's verdicts, with stand-ins for the kernel fetch, the initramfs builder and the boot
# (the stand-in guest prints a console and a v4l2-compliance report): on the recorded inputs a
# report that differs from the stored one fails; on other inputs it passes with a warning naming
# the refresh command; a guest's warning is repeated in the log and the warnings file; a failed
# guest check fails on any inputs.
#   run-stage-test.sh VM_DIR STORED_REPORT
set -u
vm=${1:?usage: run-stage-test.sh VM_DIR STORED_REPORT}
stored=${2:?stored report missing}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
mkdir -p "$dir/vm" "$dir/kernel/boot" "$dir/work"
cp "$vm/run-stage.sh" "$vm/compare-compliance.sh" "$dir/vm/"
touch "$dir/kernel/boot/vmlinuz-6.1.0-59-amd64"
echo "linux-image-6.1.0-59-amd64-unsigned:amd64 6.1.195-1" >"$dir/kernel/.package"

cat >"$dir/vm/fetch-kernel.sh" <<EOF
#!/bin/sh
echo "$dir/kernel"
EOF
printf '#!/bin/sh\nexit 0\n' >"$dir/vm/build-initramfs.sh"
# The guest: its console is $dir/console, its report $dir/report.
cat >"$dir/vm/boot.sh" <<EOF
#!/bin/sh
cat "$dir/console"
echo "ZELKORA-VM-FILE-BEGIN v4l2-compliance-uvcvideo.txt"
cat "$dir/report"
echo "ZELKORA-VM-FILE-END v4l2-compliance-uvcvideo.txt"
EOF
chmod +x "$dir/vm/"*.sh

# console CHECK_RESULT [WARNING]: a guest that ran the check "one" with that result.
console() {
  {
    echo "ZELKORA-VM-BEGIN 6.1.0-59-amd64"
    echo "ZELKORA-VM-MACHINE $(uname -m)"
    [ -n "${2:-}" ] && echo "ZELKORA-VM-WARNING $2"
    echo "ZELKORA-VM-CHECK one $1"
    [ "$1" = PASS ] && echo "ZELKORA-VM-END failures=0" || echo "ZELKORA-VM-END failures=1"
  } >"$dir/console"
}
changed() {
  sed 's/^	test VIDIOC_QUERYCTRL: OK$/	test VIDIOC_QUERYCTRL: FAIL/' "$stored" >"$dir/report"
}

# expect pass|fail RECORDED NAME TEXT...: runs the stage with the kernel tree marked as recorded
# (yes) or not (no); the verdict must be as given and the log must hold each TEXT.
expect() {
  want=$1 recorded=$2 name=$3
  shift 3
  echo "$recorded" >"$dir/kernel/.recorded"
  if sh "$dir/vm/run-stage.sh" --name s --stage /dev/null --work "$dir/work" --cache "$dir/cache" --expect one \
    --compare "v4l2-compliance-uvcvideo.txt=$stored" >"$dir/out" 2>&1; then got=pass; else got=fail; fi
  problem=""
  [ "$got" = "$want" ] || problem="the stage should $want, it did $got"
  for text in "$@"; do
    grep -qF -- "$text" "$dir/out" || problem="$problem; no \"$text\" in the log"
  done
  if [ -n "$problem" ]; then
    echo "FAILED: $name: $problem:"
    cat "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

console PASS
cp "$stored" "$dir/report"
expect pass yes "the stored results on the recorded inputs"
[ -s "$dir/work/s.warnings" ] && { echo "FAILED: a clean stage wrote warnings"; failures=$((failures + 1)); }

changed
expect fail yes "other results on the recorded inputs" \
  "run-stage: FAILED: the guest's v4l2-compliance-uvcvideo.txt differs from $stored" "scripts/refresh-vm-record.sh"

expect pass no "other results on other inputs" \
  "run-stage: WARNING: not the recorded inputs" "linux-image-6.1.0-59-amd64-unsigned:amd64 6.1.195-1" \
  "run-stage: WARNING: the guest's v4l2-compliance-uvcvideo.txt differs from $stored (on inputs other than the recorded ones, not judged); to record them and refresh the results: scripts/refresh-vm-record.sh"
grep -q "differs from $stored" "$dir/work/s.warnings" || {
  echo "FAILED: the difference on other inputs is not in the warnings file"
  failures=$((failures + 1))
}

console FAIL
cp "$stored" "$dir/report"
expect fail no "a failed guest check on other inputs" "run-stage: FAILED: guest checks failed"

console PASS "v4l2-compliance /dev/video0: test blocking wait: FAIL on the first run, passed on the retry"
expect pass yes "a guest's warning" \
  "run-stage: WARNING: v4l2-compliance /dev/video0: test blocking wait: FAIL on the first run, passed on the retry" \
  "run-stage: s passed with 1 warnings"
grep -q 'blocking wait' "$dir/work/s.warnings" || {
  echo "FAILED: the guest's warning is not in the warnings file"
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ]
