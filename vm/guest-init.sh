#!/bin/busybox sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Guest init of the real-kernel tier: mounts the kernel file systems, runs the stage script
# /zelkora/stage.sh and reports each check on the console for the host test, then powers off.
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/zelkora/bin
export LD_LIBRARY_PATH=/zelkora/lib
export GTEST_COLOR=no
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
# Kernel chatter only for warnings and worse, so the report stays readable.
dmesg -n 4

echo "ZELKORA-VM-BEGIN $(uname -r)"
echo "ZELKORA-VM-MACHINE $(uname -m)"
failures=0
. /zelkora/guest-lib.sh

# check NAME COMMAND...: runs one check; the host test wants a PASS line for every check it expects.
check() {
  name=$1
  shift
  echo "ZELKORA-VM-RUN $name"
  read -r began _ </proc/uptime
  "$@"
  rc=$?
  read -r ended _ </proc/uptime
  echo "ZELKORA-VM-TIME $name $(awk "BEGIN { printf \"%.1f\", $ended - $began }") s"
  if [ $rc -eq 0 ]; then
    echo "ZELKORA-VM-CHECK $name PASS"
  else
    echo "ZELKORA-VM-CHECK $name FAIL rc=$rc"
    failures=$((failures + 1))
    echo "--- kernel log (tail) ---"
    dmesg | tail -n 40
    echo "---"
    # vhci_hcd ends the USB/IP link when an answer names a request it no longer holds; the
    # gadget then reads the end of the link and leaves. Said plainly, so that a camera that
    # left the bus is not taken for a product failure.
    if dmesg | grep -q 'cannot find a urb of seqnum'; then
      echo "ZELKORA-VM-NOTE $name: vhci_hcd dropped the USB/IP link (\"cannot find a urb of seqnum\"); the gadget camera is off the bus"
    fi
  fi
}

cd /tmp
. /zelkora/stage.sh

echo "ZELKORA-VM-END failures=$failures"
sync
poweroff -f
# Should poweroff fail, panic=-1 and -no-reboot end the machine when init exits.
exit 0
