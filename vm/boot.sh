#!/bin/sh
# Boots an initramfs on Debian's kernel in qemu (software emulation), console on standard
# output: boot.sh KERNEL_TREE INITRAMFS TIMEOUT_SECONDS. Exits 124 when the guest is still
# running at the timeout.
set -eu
tree=${1:?usage: boot.sh KERNEL_TREE INITRAMFS TIMEOUT_SECONDS}
initrd=${2:?initramfs missing}
limit=${3:-300}
kernel=$(ls "$tree"/boot/vmlinuz-* | head -n 1)
# KVM is not used: it hangs on the machines this tier runs on, and TCG boots in seconds.
exec timeout --foreground -k 5 "$limit" qemu-system-x86_64 -accel tcg -m 1024 -smp 2 \
  -display none -monitor none -serial stdio -no-reboot -nic none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet usbcore.autosuspend=-1" </dev/null
