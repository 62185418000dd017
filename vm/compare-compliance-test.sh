#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# compare-compliance.sh against altered copies of the stored report: a changed result, a lost
# test or node, another Total line, another warning of a judged test and an empty report fail;
# the same results, in another node order or with other streaming I/O results, frame counters
# and sequence warnings, pass; a time-limited test's other result passes with a warning.
#   compare-compliance-test.sh COMPARE_SCRIPT STORED_REPORT
set -u
compare=${1:?usage: compare-compliance-test.sh COMPARE_SCRIPT STORED_REPORT}
stored=${2:?stored report missing}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect pass|fail NAME [WARNING]: runs the comparison of $dir/fresh with the stored report; a
# pass must warn with the text WARNING when one is given, and not warn otherwise.
expect() {
  if "$compare" "$dir/fresh" "$stored" >"$dir/out" 2>&1; then got=pass; else got=fail; fi
  problem=""
  [ "$got" = "$1" ] || problem="the comparison should $1, it did $got"
  if [ "$got" = pass ] && [ -n "${3:-}" ]; then
    grep -qF "$3" "$dir/out" || problem="no warning \"$3\""
  elif [ "$got" = pass ] && grep -q WARNING "$dir/out"; then
    problem="it warned"
  fi
  if [ -n "$problem" ]; then
    echo "FAILED: $2: $problem:"
    cat "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}

grep -q '^	test VIDIOC_QUERYCTRL: OK$' "$stored" && grep -q '^	test Cropping: OK (Not Supported)$' "$stored" &&
  grep -q '^	test blocking wait: OK$' "$stored" && grep -q '^		warn: v4l2-test-formats.cpp(1036): Could not set fmt2$' "$stored" &&
  grep -q '^Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: 6$' "$stored" &&
  grep -q 'warn: v4l2-test-buffers.cpp(438): got sequence number 20, expected 17$' "$stored" &&
  grep -q '^	test MMAP (select): FAIL$' "$stored" && grep -q 'test USERPTR (select): OK$' "$stored" || {
  echo "FAILED: $stored lacks the results this test alters"
  exit 1
}

cp "$stored" "$dir/fresh"
expect pass "the stored report itself"

sed 's/^	test VIDIOC_QUERYCTRL: OK$/	test VIDIOC_QUERYCTRL: FAIL/' "$stored" >"$dir/fresh"
expect fail "a passed test failing"

sed 's/^	test Cropping: OK (Not Supported)$/	test Cropping: OK/' "$stored" >"$dir/fresh"
expect fail "an unsupported test now supported"

grep -v '^	test VIDIOC_QUERYCTRL: ' "$stored" >"$dir/fresh"
expect fail "a test missing"

# Only the first node's report.
awk '/^Compliance test for / { n++ } n < 2' "$stored" >"$dir/fresh"
expect fail "a node missing"

sed 's#^Compliance test for uvcvideo device /dev/video2:#Compliance test for uvcvideo device /dev/video4:#' "$stored" >"$dir/fresh"
expect fail "a node under another name"

: >"$dir/fresh"
expect fail "an empty report"

# The nodes' reports swapped.
awk -v dir="$dir" '/^v4l2-compliance / { n++ } { print > (dir "/part" n) }' "$stored"
cat "$dir/part2" "$dir/part1" >"$dir/fresh"
expect pass "the nodes in the other order"

sed -e 's/^	test MMAP (select): FAIL$/	test MMAP (select): OK/' \
  -e 's/Frame #00\([0-9]\) (select)/Frame #01\1 (select)/g' \
  -e 's/test USERPTR (select): OK$/test USERPTR (select): FAIL/' "$stored" >"$dir/fresh"
expect pass "other streaming I/O results"

# The first node's blocking wait past its time limit, as v4l2-compliance counts it.
sed -e '0,/^	test blocking wait: OK$/s//	test blocking wait: FAIL/' \
  -e 's#^Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3,#Total for uvcvideo device /dev/video0: 53, Succeeded: 49, Failed: 4,#' \
  "$stored" >"$dir/fresh"
expect pass "a time-limited test failing" \
  "compare-compliance: WARNING: a time limit of v4l2-compliance differs (< fresh, > stored): < time-limited	/dev/video0	blocking wait	FAIL"

sed -e '0,/^	test blocking wait: OK$/s//	test blocking wait: FAIL/' \
  -e 's/^	test VIDIOC_QUERYCTRL: OK$/	test VIDIOC_QUERYCTRL: FAIL/' \
  -e 's#^Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3,#Total for uvcvideo device /dev/video0: 53, Succeeded: 48, Failed: 5,#' \
  "$stored" >"$dir/fresh"
expect fail "a time-limited test and a judged test failing"

sed 's#^Total for uvcvideo device /dev/video0: 53, Succeeded: 50,#Total for uvcvideo device /dev/video0: 54, Succeeded: 51,#' "$stored" >"$dir/fresh"
expect fail "another number of tests"

sed 's#^Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3,#Total for uvcvideo device /dev/video0: 53, Succeeded: 49, Failed: 4,#' "$stored" >"$dir/fresh"
expect fail "another count of failures than the results listed"

grep -v '^Total for uvcvideo device /dev/video2: ' "$stored" >"$dir/fresh"
expect fail "a Total line missing"

sed 's/Could not set fmt2$/Could not set fmt3/' "$stored" >"$dir/fresh"
expect fail "another warning of a judged test"

sed -e '0,/^		warn: v4l2-test-formats.cpp(1036): Could not set fmt2$/s//&\n		warn: v4l2-test-formats.cpp(1040): Could not set fmt3/' \
  -e 's#^Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: 6$#Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: 7#' \
  "$stored" >"$dir/fresh"
expect fail "one more warning of a judged test"

# One sequence warning fewer in the streaming tests, and the count with it.
sed -e 's/	\{1,2\}warn: v4l2-test-buffers.cpp(438): got sequence number 20, expected 17$//' \
  -e 's#^Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: 6$#Total for uvcvideo device /dev/video0: 53, Succeeded: 50, Failed: 3, Warnings: 5#' \
  "$stored" >"$dir/fresh"
grep -q 'got sequence number 20, expected 17' "$dir/fresh" && { echo "FAILED: the sequence warning was not taken out"; failures=$((failures + 1)); }
expect pass "other sequence warnings of the streaming tests"

[ "$failures" -eq 0 ]
