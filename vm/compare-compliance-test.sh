#!/bin/sh
# compare-compliance.sh against altered copies of the stored report: a changed result, a lost
# test or node and an empty report fail; the same results, in another node order or with
# other streaming I/O results and frame counters, pass.
#   compare-compliance-test.sh COMPARE_SCRIPT STORED_REPORT
set -u
compare=${1:?usage: compare-compliance-test.sh COMPARE_SCRIPT STORED_REPORT}
stored=${2:?stored report missing}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect pass|fail NAME: runs the comparison of $dir/fresh with the stored report.
expect() {
  if "$compare" "$dir/fresh" "$stored" >"$dir/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$1" ]; then
    echo "FAILED: $2: the comparison should $1, it did $got:"
    cat "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}

grep -q '^	test VIDIOC_QUERYCTRL: OK$' "$stored" && grep -q '^	test Cropping: OK (Not Supported)$' "$stored" &&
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

[ "$failures" -eq 0 ]
