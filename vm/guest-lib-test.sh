#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# guest-lib.sh under the guest's shell (busybox) against stand-ins for a GoogleTest program and
# for v4l2-compliance: a filter that matches no test fails, and a time-limited v4l2-compliance
# test that fails is retried once and reported as a warning while any other failure fails.
#   guest-lib-test.sh GUEST_LIB STORED_REPORT
set -u
lib=${1:?usage: guest-lib-test.sh GUEST_LIB STORED_REPORT}
stored=${2:?stored report missing}
lib=$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")
busybox=$(command -v busybox) || { echo "FAILED: busybox is not installed"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/fake" "$dir/bin" "$dir/tmp"
"$busybox" --install -s "$dir/bin"
failures=0

# The first node's report as stored: its judged tests pass, its MMAP tests fail.
awk '/^v4l2-compliance / { n++ } n == 1' "$stored" >"$dir/clean"
grep -q '^	test blocking wait: OK$' "$dir/clean" && grep -q '^	test VIDIOC_QUERYCTRL: OK$' "$dir/clean" &&
  grep -q '^	test MMAP (select): FAIL$' "$dir/clean" || {
  echo "FAILED: $stored lacks the results this test alters"
  exit 1
}
sed 's/^	test blocking wait: OK$/	test blocking wait: FAIL/' "$dir/clean" >"$dir/slow"
sed 's/^	test VIDIOC_QUERYCTRL: OK$/	test VIDIOC_QUERYCTRL: FAIL/' "$dir/clean" >"$dir/broken"
sed 's/^	test VIDIOC_QUERYCTRL: OK$/	test VIDIOC_QUERYCTRL: FAIL/' "$dir/slow" >"$dir/slow-broken"
grep -v '^Total for ' "$dir/clean" >"$dir/cut"

# The stand-in v4l2-compliance prints the reports named in $dir/runs, one per run, and counts
# its runs.
cat >"$dir/fake/v4l2-compliance" <<EOF
#!$busybox sh
n=\$(cat "$dir/count" 2>/dev/null || echo 0)
n=\$((n + 1))
echo \$n >"$dir/count"
cat "$dir/\$(sed -n "\${n}p" "$dir/runs")"
EOF
chmod +x "$dir/fake/v4l2-compliance"

# in_guest SCRIPT: SCRIPT after guest-lib.sh under busybox, with busybox's programs and the
# stand-ins only; its output in $dir/out.
in_guest() {
  (cd "$dir/tmp" && PATH="$dir/fake:$dir/bin" "$busybox" sh -c ". '$lib'; $1") >"$dir/out" 2>&1
}

# expect_compliance pass|fail RUNS WARNING NAME: compliance_node over the reports RUNS (one a
# line); the verdict, the number of runs and the warning (a text the output must hold, or
# "none") must be as given.
expect_compliance() {
  printf '%s\n' $2 >"$dir/runs"
  rm -f "$dir/count" "$dir/report"
  if in_guest "failures=7; compliance_node /dev/video0 60 '$dir/report' && [ \$failures = 7 ]"; then got=pass; else got=fail; fi
  runs=$(cat "$dir/count" 2>/dev/null || echo 0)
  wanted_runs=$(printf '%s\n' $2 | wc -l)
  problem=""
  [ "$got" = "$1" ] || problem="it should $1, it did $got"
  [ "$runs" -eq "$wanted_runs" ] || problem="$problem; it ran v4l2-compliance $runs times, not $wanted_runs"
  if [ "$3" = none ]; then
    ! grep -q 'ZELKORA-VM-WARNING' "$dir/out" || problem="$problem; it warned"
  else
    grep -qF "$3" "$dir/out" || problem="$problem; no warning \"$3\""
  fi
  last=$(printf '%s\n' $2 | tail -n 1)
  cmp -s "$dir/report" "$dir/$last" || problem="$problem; the report kept is not the last run's"
  if [ -n "$problem" ]; then
    echo "FAILED: $4: $problem:"
    cat "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $4"
  fi
}

expect_compliance pass "clean" none "a clean run (MMAP failures recorded, not judged)"
expect_compliance pass "slow clean" \
  "ZELKORA-VM-WARNING v4l2-compliance /dev/video0: test blocking wait: FAIL on the first run, passed on the retry" \
  "a time limit missed once"
expect_compliance pass "slow slow" \
  "ZELKORA-VM-WARNING v4l2-compliance /dev/video0: test blocking wait: FAIL on both runs" \
  "a time limit missed twice"
expect_compliance fail "broken" none "a behaviour failure, not retried"
expect_compliance fail "slow-broken" none "a time limit and a behaviour failure, not retried"
expect_compliance fail "slow broken" none "a behaviour failure on the retry"
expect_compliance fail "cut" none "a run that does not come to its summary"

# The stand-in GoogleTest programs: what GoogleTest prints for the given filter.
cat >"$dir/fake/none" <<'EOF'
#!/bin/sh
echo 'Note: Google Test filter = Nothing.*'
echo '[==========] Running 0 tests from 0 test suites.'
echo '[==========] 0 tests from 0 test suites ran. (0 ms total)'
echo '[  PASSED  ] 0 tests.'
EOF
cat >"$dir/fake/one" <<'EOF'
#!/bin/sh
echo '[==========] Running 1 test from 1 test suite.'
echo '[ RUN      ] Gadget_Capture.Frames'
echo '[       OK ] Gadget_Capture.Frames (12 ms)'
echo '[==========] 1 test from 1 test suite ran. (12 ms total)'
echo '[  PASSED  ] 1 test.'
EOF
cat >"$dir/fake/three" <<'EOF'
#!/bin/sh
echo '[==========] Running 3 tests from 2 test suites.'
echo '[==========] 3 tests from 2 test suites ran. (40 ms total)'
echo '[  PASSED  ] 3 tests.'
EOF
cat >"$dir/fake/failing" <<'EOF'
#!/bin/sh
echo '[==========] Running 2 tests from 1 test suite.'
echo '[  PASSED  ] 1 test.'
echo '[  FAILED  ] 1 test, listed below:'
exit 1
EOF
cat >"$dir/fake/hanging" <<'EOF'
#!/bin/sh
echo '[==========] Running 1 test from 1 test suite.'
exec sleep 600
EOF
for f in none one three failing hanging; do
  sed -i "1s|.*|#!$busybox sh|" "$dir/fake/$f"
  chmod +x "$dir/fake/$f"
done

# expect_gtest pass|fail PROGRAM NAME
expect_gtest() {
  if in_guest "gtest 5 $2 --gtest_filter='X.*'"; then got=pass; else got=fail; fi
  if [ "$got" != "$1" ]; then
    echo "FAILED: $3: gtest should $1, it did $got:"
    cat "$dir/out"
    failures=$((failures + 1))
  elif ! grep -q '^\[==========\] Running' "$dir/out"; then
    echo "FAILED: $3: the program's output is not on the console:"
    cat "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $3"
  fi
}

expect_gtest fail none "a filter that matches no test"
expect_gtest pass one "one test run and passed"
expect_gtest pass three "three tests run and passed"
expect_gtest fail failing "a failed test"
expect_gtest fail hanging "a program past its time limit"
grep -q 'ran no test: its filter matches none' "$dir/out" && {
  echo "FAILED: a hung program is reported as matching no test"
  failures=$((failures + 1))
}

[ "$failures" -eq 0 ]
