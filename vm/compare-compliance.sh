#!/bin/sh
# Compares a fresh v4l2-compliance report of the guest with the stored one that the virtual
# camera is compared with: compare-compliance.sh FRESH STORED. Fails, listing the differences,
# when a test outside the streaming I/O tests has another result for the same node, or when
# one report has a node or test the other lacks; a stale stored report would otherwise judge
# the virtual camera against a driver that no longer answers that way.
# The streaming I/O tests (MMAP, USERPTR, DMABUF) are left out: their results depend on the
# emulated machine's pace (see stage-b.sh).
set -eu
fresh=${1:?usage: compare-compliance.sh FRESH STORED}
stored=${2:?usage: compare-compliance.sh FRESH STORED}

# results FILE: "NODE<TAB>TEST<TAB>RESULT" lines, sorted.
results() {
  awk '
    /^Compliance test for [^ ]+ device / { node = $6; sub(/:$/, "", node); next }
    {
      # Streaming tests print their frame counters on the line before the result.
      if (!match($0, /\ttest [^\t]+: (OK \(Not Supported\)|OK|FAIL)$/)) next
      test = substr($0, RSTART + 6)
      match(test, /: (OK \(Not Supported\)|OK|FAIL)$/)
      result = substr(test, RSTART + 2)
      test = substr(test, 1, RSTART - 1)
      if (test ~ /^(MMAP|USERPTR|DMABUF)/) next
      print node "\t" test "\t" result
    }
  ' "$1" | sort
}

[ -s "$fresh" ] || { echo "compare-compliance: no fresh report $fresh" >&2; exit 1; }
[ -s "$stored" ] || { echo "compare-compliance: no stored report $stored" >&2; exit 1; }
a=$(mktemp) b=$(mktemp)
trap 'rm -f "$a" "$b"' EXIT
results "$fresh" >"$a"
results "$stored" >"$b"
[ -s "$a" ] || { echo "compare-compliance: $fresh holds no test results" >&2; exit 1; }
if ! cmp -s "$a" "$b"; then
  echo "compare-compliance: $fresh and $stored differ (< fresh, > stored):" >&2
  diff "$a" "$b" | grep '^[<>]' >&2 || true
  exit 1
fi
echo "compare-compliance: $(wc -l <"$a") results of $fresh as stored in $stored"
