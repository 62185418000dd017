# SPDX-License-Identifier: LicenseRef-zelkora
# Stage B guest script (sourced by the guest init): user-space UVC cameras attached to the
# kernel's vhci_hcd over USB/IP, bound by the real uvcvideo driver, driven by the product and
# by the packaged V4L2 programs. The cameras stream isochronously, as real ones do, unless
# ZELKORA_GADGET_STREAM is set to bulk beforehand (stage-b-bulk.sh); the reports the guest puts
# out name the isochronous case (-isochronous.txt), so that both runs are kept side by side.
check load_usb modprobe -a vhci-hcd uvcvideo

export ZELKORA_GADGET_PID_FILE=/tmp/gadget.pid
export ZELKORA_GADGET_FLASH=/tmp/gadget-flash.bin
export ZELKORA_GADGET_B_PID_FILE=/tmp/gadget-b.pid
export ZELKORA_GADGET_B_FLASH=/tmp/gadget-b-flash.bin
export ZELKORA_DEMO=/zelkora/bin/zelkora-demo
export ZELKORA_GADGET_SCENARIO=/zelkora/gadget.json
export ZELKORA_PEER_DIR=/tmp/peer
export ZELKORA_GADGET_STREAM=${ZELKORA_GADGET_STREAM:-isochronous}
case $ZELKORA_GADGET_STREAM in
  isochronous) report_suffix=-isochronous ;;
  *) report_suffix="" ;;
esac

# wait_for_node PATH: a camera is up once uvcvideo has made its node. Both waits allow three
# minutes, for an emulated machine on two loaded host cores; they end as soon as the state is
# reached.
wait_for_node() {
  i=0
  while [ ! -e "$1" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "$1" ]
}

# no_nodes: every camera has gone (its nodes are released asynchronously).
no_nodes() {
  i=0
  while ls /dev/video* >/dev/null 2>&1 && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done
  ! ls /dev/video* >/dev/null 2>&1
}

# emit FILE NAME: the file on the console, verbatim, for the host to keep as an artefact, under
# NAME with the stream's suffix before its extension.
emit() {
  echo "ZELKORA-VM-FILE-BEGIN ${2%.txt}$report_suffix.txt"
  cat "$1"
  echo "ZELKORA-VM-FILE-END ${2%.txt}$report_suffix.txt"
}

zelkora-uvc-gadget --stream $ZELKORA_GADGET_STREAM --scenario /zelkora/gadget.json --pid-file $ZELKORA_GADGET_PID_FILE \
  --flash-save $ZELKORA_GADGET_FLASH 2>/tmp/gadget.log &
gadget=$!
check gadget_bound wait_for_node /dev/video0

# The controls as uvcvideo offers them, for the virtual camera to answer the same
# (tests/compliance): v4l2-ctl's listing of the fresh camera, then the probe's transcript of
# the control ioctls (which leaves the controls changed).
controls() {
  if command -v v4l2-ctl >/dev/null; then
    v4l2-ctl -d /dev/video0 --list-ctrls-menus >/tmp/list-ctrls-menus.txt 2>&1 || return 1
    emit /tmp/list-ctrls-menus.txt v4l2-ctl-list-ctrls-menus-uvcvideo.txt
  fi
  zelkora-controls-probe /dev/video0 >/tmp/controls.txt 2>&1 || return 1
  emit /tmp/controls.txt controls-uvcvideo.txt
}
check controls controls

# One process per group: the update keeps descriptors of the old device for the rest of its
# process, and the capture groups need /dev/video0 to be the camera's node. A camera that
# stops answering costs the driver's 5 s timeout per try: each group has a limit of its own,
# so a hang fails the stage instead of eating the host test's time. The limits are about five
# times what a group takes on a quiet host: they end a hang, they do not time the product.
check gadget_capture gtest 360 uvc_gadget_test --gtest_filter='Gadget_Capture.*:Gadget_Demo.*'
check gadget_maintenance gtest 360 uvc_gadget_test --gtest_filter='Gadget_Maintenance.*:Uvcvideo_Rules.*'
check gadget_update gtest 900 uvc_gadget_test --gtest_filter='Gadget_Update.*'

kill $gadget
wait $gadget
echo "--- gadget log ---"
tail -n 40 /tmp/gadget.log

# Two cameras of different chips, attached one after the other so that the first (the
# SPCA2281) has /dev/video0 (and its metadata node /dev/video1) and the second (the SPCA2650)
# /dev/video2.
check gadget_gone no_nodes
zelkora-uvc-gadget --stream $ZELKORA_GADGET_STREAM --scenario /zelkora/gadget-b.json --pid-file $ZELKORA_GADGET_B_PID_FILE \
  --flash-save $ZELKORA_GADGET_B_FLASH 2>/tmp/gadget-b.log &
gadget_b=$!
check two_bound_a wait_for_node /dev/video0
zelkora-uvc-gadget --stream $ZELKORA_GADGET_STREAM --scenario /zelkora/gadget.json --port 1 --pid-file $ZELKORA_GADGET_PID_FILE \
  --flash-save $ZELKORA_GADGET_FLASH 2>/tmp/gadget.log &
gadget=$!
check two_bound_b wait_for_node /dev/video2

# The media-controller graphs uvcvideo registers for the two cameras (media-ctl -p), and
# v4l2-compliance's media-controller run over each (-m, which also walks the video and metadata
# nodes of the graph), for the virtual camera to register the same (tests/compliance). The
# runs are recorded, not judged here: uvcvideo 6.1 names a camera's video and metadata entities
# alike, which v4l2-compliance counts as failures. A camera's media node follows the order
# the cameras were attached in (the SPCA2281 first).
media() {
  : >/tmp/media-ctl.txt
  : >/tmp/v4l2-compliance-media.txt
  for media in /dev/media0 /dev/media1; do
    [ -e $media ] || return 1
    media-ctl -p -d $media >>/tmp/media-ctl.txt 2>&1 || return 1
    status=0
    timeout -s KILL 540 v4l2-compliance -m $media >>/tmp/v4l2-compliance-media.txt 2>&1 || status=$?
    # 0 or a count of failures: anything above 128 is a signal (a crash or the time limit).
    [ $status -lt 128 ] || return 1
  done
  emit /tmp/media-ctl.txt media-ctl-uvcvideo.txt
  emit /tmp/v4l2-compliance-media.txt v4l2-compliance-media-uvcvideo.txt
}
if command -v media-ctl >/dev/null && command -v v4l2-compliance >/dev/null; then
  check media_topology media
fi

# Peer programs through the same driver (where the stage packs them): v4l2-compliance with
# streaming on each capture node, v4l2-ctl and ffmpeg capturing MJPEG from the second camera.
mkdir -p $ZELKORA_PEER_DIR
# Each run must come to its summary with every test outside the streaming I/O tests passed
# (compliance_node in guest-lib.sh: a time-limited test that fails is retried once and reported
# as a warning). The streaming I/O tests (MMAP, USERPTR, DMABUF) are recorded, not judged: the
# three MMAP tests fail on both chips alike, where v4l2-compliance 1.22 wants EINVAL from a
# VIDIOC_STREAMON that uvcvideo 6.1 answers otherwise, and on a loaded host the emulated machine
# can drop or repeat a sequence number.
# The frames themselves are checked byte for byte below and by the product's own tests.
compliance() {
  : >/tmp/v4l2-compliance.txt
  verdict=0
  for node in /dev/video0 /dev/video2; do
    compliance_node $node 540 /tmp/v4l2-compliance.txt || verdict=1
  done
  emit /tmp/v4l2-compliance.txt v4l2-compliance-uvcvideo.txt
  return $verdict
}
if command -v v4l2-compliance >/dev/null; then
  check v4l2_compliance compliance
fi
if command -v v4l2-ctl >/dev/null; then
  check v4l2_ctl_capture timeout -s KILL 180 v4l2-ctl -d /dev/video2 \
    --set-fmt-video=width=640,height=480,pixelformat=MJPG --stream-mmap --stream-count=5 \
    --stream-to=$ZELKORA_PEER_DIR/v4l2-ctl.mjpg
  check v4l2_ctl_frames gtest 180 peer_captures_test --gtest_filter='Peer_Captures.V4l2Ctl*'
fi
if command -v ffmpeg >/dev/null; then
  check ffmpeg_capture env AV_LOG_FORCE_NOCOLOR=1 timeout -s KILL 180 ffmpeg -nostdin -hide_banner -loglevel error \
    -f v4l2 -input_format mjpeg -video_size 640x480 -i /dev/video2 -frames:v 5 -c:v copy \
    $ZELKORA_PEER_DIR/ffmpeg-%d.jpg
  check ffmpeg_frames gtest 180 peer_captures_test --gtest_filter='Peer_Captures.Ffmpeg*'
fi

check two_cameras gtest 900 uvc_two_cameras_test --gtest_filter='Two_Cameras.*'
check two_cameras_capture gtest 180 uvc_two_cameras_test --gtest_filter='Two_Cameras_Capture.*'

kill $gadget $gadget_b
wait $gadget $gadget_b
echo "--- gadget logs ---"
tail -n 20 /tmp/gadget-b.log
tail -n 20 /tmp/gadget.log
check gadgets_gone no_nodes

# The same camera on gadgetfs: enumeration and descriptors only (see Gadgetfs_Camera.h).
check load_gadgetfs modprobe -a dummy_hcd gadgetfs
mkdir -p /dev/gadget
check mount_gadgetfs mount -t gadgetfs gadgetfs /dev/gadget
zelkora-uvc-gadget --transport gadgetfs --scenario /zelkora/gadget.json 2>/tmp/gadgetfs.log &
gadget=$!
check gadgetfs_bound wait_for_node /dev/video0
check gadgetfs_enumeration gtest 180 uvc_gadget_test --gtest_filter='Gadgetfs_Camera.*'
kill $gadget
wait $gadget
echo "--- gadgetfs log ---"
tail -n 20 /tmp/gadgetfs.log
