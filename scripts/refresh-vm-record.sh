#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Moves the real-kernel tier to the newest Debian 6.1 kernel and guest packages the mirror has:
# records them with version and SHA-256 (vm/recorded-packages.txt) and stores the real driver's
# results they give (vm/results/), by running the tier's stages of both architectures with
# ZELKORA_VM_REFRESH=1. The stages must pass their guest checks for their results to be stored.
# Review and commit the changed files afterwards.
#   scripts/refresh-vm-record.sh
set -eu
cd "$(dirname "$0")/.."
ZELKORA_VM_REFRESH=1
export ZELKORA_VM_REFRESH
make build build-aarch64
ctest --preset full -L vm --output-on-failure
ctest --preset aarch64 -L vm --verbose
git status --short vm/recorded-packages.txt vm/results
