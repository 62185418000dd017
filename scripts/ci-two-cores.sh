#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Runs CI (.ci/run) the way it must hold: on two cores (taskset) with a CPU load beside it on
# the same two cores (stress-ng, one busy worker per core), in a fresh clone of the current
# commit, and prints each phase's time and the total.
#   scripts/ci-two-cores.sh [CLONE_DIR]   (default: a new directory under /tmp)
# The clone starts without build trees, as CI does; ccache, if configured, still serves it.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
clone=${1:-$(mktemp -d /tmp/zelkora-ci-two-cores.XXXXXX)}
cores=${ZELKORA_CI_CORES:-0,1}
# taskset and stress-ng.
"$here/scripts/install-deps.sh" load

[ -d "$clone/.git" ] || git clone -q "$here" "$clone"
log="$clone/ci-two-cores.log"
echo "ci-two-cores: .ci/run of $(git -C "$clone" rev-parse --short HEAD) in $clone on cores $cores beside stress-ng --cpu 2; log in $log"

# The load: as many busy workers as cores, bound to the same cores. Its process group is ended
# with the run, whatever way the run ends.
taskset -c "$cores" stress-ng --cpu 2 --quiet >/dev/null 2>&1 &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT INT TERM

began=$(date +%s)
status=0
taskset -c "$cores" "$clone/.ci/run" >"$log" 2>&1 || status=$?
total=$(($(date +%s) - began))

grep '^ci: phase ' "$log" || true
grep '^WARNING (' "$log" || true
echo "ci-two-cores: total $((total / 60)) min $((total % 60)) s, .ci/run $([ $status -eq 0 ] && echo passed || echo "FAILED with status $status (see $log)")"
exit $status
