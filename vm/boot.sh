#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Boots an initramfs on Debian's kernel in qemu (software emulation), console on standard
# output: boot.sh KERNEL_TREE INITRAMFS TIMEOUT_SECONDS [amd64|arm64]. Exits 124 when the
# guest is still running at the timeout.
set -eu
tree=${1:?usage: boot.sh KERNEL_TREE INITRAMFS TIMEOUT_SECONDS [amd64|arm64]}
initrd=${2:?initramfs missing}
limit=${3:-300}
arch=${4:-amd64}
kernel=$(ls "$tree"/boot/vmlinuz-* | head -n 1)
append="panic=-1 quiet usbcore.autosuspend=-1"
# KVM is not used: it hangs on the machines this tier runs on, and TCG boots in seconds.
case "$arch" in
  amd64)
    set -- qemu-system-x86_64 -accel tcg -append "console=ttyS0 $append" ;;
  arm64)
    # The target's architecture on the generic ARM machine; Debian's arm64 kernel drives its
    # PL011 console.
    set -- qemu-system-aarch64 -accel tcg -M virt -cpu cortex-a57 -append "console=ttyAMA0 $append" ;;
  *)
    echo "boot.sh: no machine for architecture $arch" >&2
    exit 2 ;;
esac
exec timeout --foreground -k 5 "$limit" "$@" -m 1024 -smp 2 \
  -display none -monitor none -serial stdio -no-reboot -nic none \
  -kernel "$kernel" -initrd "$initrd" </dev/null
