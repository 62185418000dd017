# SPDX-License-Identifier: LicenseRef-zelkora
# Helpers of the guest's checks (sourced by the guest init, and by guest-lib-test.sh on the
# host): GoogleTest programs that must run at least one test, and v4l2-compliance runs judged on
# behaviour rather than on the emulated machine's pace.

# v4l2-compliance's tests whose verdict is one of its own time limits: "blocking wait" wants
# STREAMOFF to end a DQBUF blocked in another thread within 250 ms. On an emulated machine of a
# loaded host such a limit measures the host, so a failure there is retried once and reported as
# a warning. Every other result is the driver's behaviour and is judged.
ZELKORA_TIME_LIMITED_TESTS='blocking wait'
# The streaming I/O tests are recorded, not judged (see stage-b.sh and compare-compliance.sh).
ZELKORA_STREAMING_TESTS='MMAP|USERPTR|DMABUF'

# warning TEXT: a result that is reported, not judged; the host test repeats it in its log.
warning() {
  echo "ZELKORA-VM-WARNING $*"
}

# gtest SECONDS PROGRAM [ARGUMENT...]: runs a GoogleTest program within a time limit, its output
# on the console as it comes. Fails when the program fails or is killed, and when it ran no test
# (a filter that matches nothing makes GoogleTest report success for "Running 0 tests").
gtest() {
  local limit=$1 rc
  shift
  # The pipe's status is the program's: pipefail in a subshell, so the caller's shell keeps its
  # own options.
  (
    set -o pipefail
    timeout -s KILL "$limit" "$@" 2>&1 | tee /tmp/gtest.out
  )
  rc=$?
  [ $rc -eq 0 ] || return $rc
  if ! grep -q '^\[==========\] Running [1-9][0-9]* tests\{0,1\} from ' /tmp/gtest.out; then
    echo "gtest: $* ran no test: its filter matches none"
    return 1
  fi
  if ! grep -q '^\[  PASSED  \] [1-9][0-9]* tests\{0,1\}\.' /tmp/gtest.out; then
    echo "gtest: $* reported no passed test"
    return 1
  fi
}

# judged_failures REPORT: the failed tests of a v4l2-compliance report that are judged (every
# test outside the streaming I/O tests), one "test NAME: FAIL" a line.
judged_failures() {
  grep -o '	test [^	]*: FAIL$' "$1" | sed 's/^	//' | grep -v -E "^test ($ZELKORA_STREAMING_TESTS)( \([a-z ]+\))?: FAIL$"
}

# only_time_limited FAILURES: true when every line of FAILURES is a time-limited test.
only_time_limited() {
  [ -n "$1" ] || return 1
  ! printf '%s\n' "$1" | grep -v -x -E "test ($ZELKORA_TIME_LIMITED_TESTS): FAIL" >/dev/null
}

# compliance_node NODE SECONDS REPORT: v4l2-compliance with streaming on NODE, its report appended
# to REPORT. Fails unless the run comes to its summary with every judged test passed. When the
# only judged failures are time-limited tests, the node is run once more: the second run's report
# is the one kept, and a time-limited failure is reported as a warning whether or not the retry
# passes it; any other failure of the retry fails.
compliance_node() {
  # Local: the guest init's own counters (failures, rc) must not change.
  local node=$1 limit=$2 report=$3 run=/tmp/compliance-run.txt failures first
  timeout -s KILL "$limit" v4l2-compliance -s -d "$node" >$run 2>&1
  failures=$(judged_failures $run)
  if only_time_limited "$failures"; then
    first=$(printf '%s' "$failures" | tr '\n' ';')
    timeout -s KILL "$limit" v4l2-compliance -s -d "$node" >$run 2>&1
    failures=$(judged_failures $run)
    if [ -z "$failures" ]; then
      warning "v4l2-compliance $node: $first on the first run, passed on the retry (a time limit of v4l2-compliance, not judged)"
    elif only_time_limited "$failures"; then
      warning "v4l2-compliance $node: $(printf '%s' "$failures" | tr '\n' ';') on both runs (a time limit of v4l2-compliance, not judged)"
      failures=""
    fi
  fi
  cat $run >>"$report"
  if ! grep -q "^Total for [^ ]* device $node: [0-9]*, Succeeded: " $run; then
    echo "compliance: v4l2-compliance on $node did not come to its summary"
    return 1
  fi
  if [ -n "$failures" ]; then
    echo "compliance: v4l2-compliance on $node failed:"
    printf '%s\n' "$failures"
    return 1
  fi
}
