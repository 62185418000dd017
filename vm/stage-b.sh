# Stage B guest script (sourced by the guest init): a user-space UVC camera attached to the
# kernel's vhci_hcd over USB/IP, bound by the real uvcvideo driver, driven by the product.
check load_usb modprobe -a vhci-hcd uvcvideo

export ZELKORA_GADGET_PID_FILE=/tmp/gadget.pid
export ZELKORA_GADGET_FLASH=/tmp/gadget-flash.bin
export ZELKORA_DEMO=/zelkora/bin/zelkora-demo
export ZELKORA_GADGET_SCENARIO=/zelkora/gadget.json

# wait_for_node PATH: the camera is up once uvcvideo has made the node.
wait_for_node() {
  i=0
  while [ ! -e "$1" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ]
}

zelkora-uvc-gadget --scenario /zelkora/gadget.json --pid-file $ZELKORA_GADGET_PID_FILE \
  --flash-save $ZELKORA_GADGET_FLASH 2>/tmp/gadget.log &
gadget=$!
check gadget_bound wait_for_node /dev/video0

# One process per group: the update keeps descriptors of the old device for the rest of its
# process, and the capture groups need /dev/video0 to be the camera's node. A camera that
# stops answering costs the driver's 5 s timeout per try: each group has a limit of its own,
# so a hang fails the stage instead of eating the host test's time.
check gadget_capture timeout -s KILL 120 uvc_gadget_test --gtest_filter='Gadget_Capture.*:Gadget_Demo.*'
check gadget_maintenance timeout -s KILL 120 uvc_gadget_test --gtest_filter='Gadget_Maintenance.*:Uvcvideo_Rules.*'
check gadget_update timeout -s KILL 300 uvc_gadget_test --gtest_filter='Gadget_Update.*'

kill $gadget
wait $gadget
echo "--- gadget log ---"
tail -n 40 /tmp/gadget.log

# The same camera on gadgetfs: enumeration and descriptors only (see Gadgetfs_Camera.h).
check load_gadgetfs modprobe -a dummy_hcd gadgetfs
mkdir -p /dev/gadget
check mount_gadgetfs mount -t gadgetfs gadgetfs /dev/gadget
zelkora-uvc-gadget --transport gadgetfs --scenario /zelkora/gadget.json 2>/tmp/gadgetfs.log &
gadget=$!
check gadgetfs_bound wait_for_node /dev/video0
check gadgetfs_enumeration timeout -s KILL 60 uvc_gadget_test --gtest_filter='Gadgetfs_Camera.*'
kill $gadget
wait $gadget
echo "--- gadgetfs log ---"
tail -n 20 /tmp/gadgetfs.log
