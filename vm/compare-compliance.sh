#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Compares a fresh v4l2-compliance report of the guest with the stored one that the virtual
# camera is compared with: compare-compliance.sh FRESH STORED. Fails, listing the differences,
# when a test outside the streaming I/O tests has another result for the same node, when one
# report has a node or test the other lacks, when a node's Total line differs (the number of
# tests, and the successes, failures and warnings outside the streaming I/O tests) or when a
# warning of such a test differs; a stale stored report would otherwise judge the virtual
# camera against a driver that no longer answers that way.
# The streaming I/O tests (MMAP, USERPTR, DMABUF) are left out: their results depend on the
# emulated machine's pace (see stage-b.sh). The tests whose verdict is one of v4l2-compliance's
# own time limits (guest-lib.sh) are compared too, but a difference there alone is reported as
# a warning ("compare-compliance: WARNING: ...") and passes.
set -eu
fresh=${1:?usage: compare-compliance.sh FRESH STORED}
stored=${2:?usage: compare-compliance.sh FRESH STORED}
time_limited='blocking wait'

# records FILE: sorted "CLASS<TAB>NODE<TAB>WHAT<TAB>VALUE" lines; CLASS is "judged" or
# "time-limited". A test's warnings are the "warn:" lines printed before its result.
records() {
  awk -v time_limited="^($time_limited)\$" '
    function flush_node() {
      if (node == "") return
      if (total == "") print "judged\t" node "\tTotal\tmissing"
      else print "judged\t" node "\tTotal\t" total
    }
    /^Compliance test for [^ ]+ device / {
      flush_node()
      node = $6; sub(/:$/, "", node); total = ""; pending = 0; delete warns
      ok = 0; failed = 0; left_warnings = 0
      next
    }
    /^Total for [^ ]+ device [^ ]+: [0-9]+, Succeeded: [0-9]+, Failed: [0-9]+, Warnings: [0-9]+$/ {
      # The successes, failures and warnings of the tests left out are taken off the counts.
      line = $0
      sub(/^Total for [^ ]+ device [^ ]+: /, "", line)
      split(line, f, /, [A-Za-z]+: /)
      total = f[1] " tests, " (f[2] - ok) " succeeded, " (f[3] - failed) " failed, " (f[4] - left_warnings) " warnings"
      total = total " outside the streaming I/O and time-limited tests"
      next
    }
    {
      rest = $0
      while ((i = index(rest, "warn: ")) > 0) {
        rest = substr(rest, i + 6)
        text = rest
        sub(/\t.*$/, "", text)
        warns[++pending] = text
      }
      # Streaming tests print their frame counters on the line before the result.
      if (!match($0, /\ttest [^\t]+: (OK \(Not Supported\)|OK|FAIL)$/)) next
      test = substr($0, RSTART + 6)
      match(test, /: (OK \(Not Supported\)|OK|FAIL)$/)
      result = substr(test, RSTART + 2)
      test = substr(test, 1, RSTART - 1)
      class = "judged"
      if (test ~ /^(MMAP|USERPTR|DMABUF)/) class = "left out"
      else if (test ~ time_limited) class = "time-limited"
      if (class != "judged") {
        if (result == "FAIL") failed++; else ok++
        left_warnings += pending
      }
      if (class != "left out") {
        print class "\t" node "\t" test "\t" result
        for (w = 1; w <= pending; w++) print class "\t" node "\t" test "\twarn: " warns[w]
      }
      pending = 0
      delete warns
    }
    END { flush_node() }
  ' "$1" | sort
}

[ -s "$fresh" ] || { echo "compare-compliance: no fresh report $fresh" >&2; exit 1; }
[ -s "$stored" ] || { echo "compare-compliance: no stored report $stored" >&2; exit 1; }
a=$(mktemp) b=$(mktemp)
trap 'rm -f "$a" "$b"' EXIT
records "$fresh" >"$a"
records "$stored" >"$b"
grep -q -v '	Total	' "$a" || { echo "compare-compliance: $fresh holds no test results" >&2; exit 1; }
if cmp -s "$a" "$b"; then
  echo "compare-compliance: $(wc -l <"$a") results of $fresh as stored in $stored"
  exit 0
fi
differences=$(diff "$a" "$b" | grep '^[<>]' || true)
if printf '%s\n' "$differences" | grep -q -v '^[<>] time-limited	'; then
  echo "compare-compliance: $fresh and $stored differ (< fresh, > stored):" >&2
  printf '%s\n' "$differences" >&2
  exit 1
fi
printf '%s\n' "$differences" | sed 's/^/compare-compliance: WARNING: a time limit of v4l2-compliance differs (< fresh, > stored): /' >&2
echo "compare-compliance: $(grep -c -v '^time-limited	' "$a") judged results of $fresh as stored in $stored"
