# SPDX-License-Identifier: LicenseRef-zelkora
# Cross-builds: arguments of the test executables where a part of them cannot run under the
# emulator (tests/CMakeLists.txt passes ZELKORA_TEST_ARGS_<folder> when each executable is one
# test, as the aarch64 preset has it).
#   demo: V4l2_Ctl_Test runs the host's v4l2-ctl, an amd64 program into which the arm64 virtual
#         camera library cannot be preloaded; the amd64 suites run it.
set(ZELKORA_TEST_ARGS_demo "--gtest_filter=-V4l2_Ctl_Test.*")
#   compliance: runs the host's v4l2-compliance, v4l2-ctl and media-ctl (amd64) under the launcher.
#   programs: each case runs host programs (sh, flock, v4l2-ctl, GStreamer, ffmpeg) under the
#         launcher, which starts its command through the emulator.
#   tool: the classification, help and walk-through cases start the tool without the launcher
#         (an arm64 program the host cannot run by itself); a parallel update starts one process
#         per camera from /proc/self/exe, an exec that qemu-user hands to the host kernel, which
#         cannot start an arm64 program without a binfmt_misc entry for qemu.
#         The busy and readers' cases start the tool from the host's flock(1) or sh, which the
#         launcher starts: the same exec of an arm64 program by the host kernel. The schema case
#         and the parallel search's (each process identifies only its own camera) run a parallel
#         update too.
#   node_access: two cases read what only the host kernel answers. A thread blocked opening a
#         FIFO is recognised by /proc/self/task/TID/syscall, which under qemu-user shows the
#         host's system-call number (x86_64 openat, 257), not the program's (aarch64 openat, 56).
#         After a dup2 onto a node's descriptor, VIDIOC_REQBUFS on the number goes to the real
#         /dev/null, but qemu-user answers an ioctl missing from its translation table (every
#         V4L2 one) with ENOSYS itself instead of passing it on for the kernel's ENOTTY.
#   node_access, capture: the cases run again in a session of the camera service (*_Through_Service)
#         start the test executable itself under the launcher; the amd64 suites run them.
#   ota: the engines' cases run the host's mender, swupdate and jq (amd64) under the launcher,
#         and their updates of two cameras start one process per camera from /proc/self/exe.
# The amd64 suites, plain and under the sanitizers, run every one of them.
set(ZELKORA_TEST_ARGS_compliance
    "--gtest_filter=-Suites/Compliance_Test.*:Media_Topology_Test.*:Clocks/Compliance_Streaming_Test.*:Compliance_Dmabuf_Test.*:Controls_Against_Uvcvideo.V4l2CtlListsTheControlsAndMenusAsInTheGuest:Controls_Against_Uvcvideo.AControlSetByOneProcessIsReadByTheNext")
set(ZELKORA_TEST_ARGS_programs "--gtest_filter=-*")
set(ZELKORA_TEST_ARGS_tool
    "--gtest_filter=-Cases/Classify_Test.*:Tool_Test.ClassifyRefusalSaysWhy:Tool_Test.HelpOfEveryCommandExitsZero:Tool_Test.ReadmeWalkThroughRunsAsWritten:Tool_Test.TwoCamerasUpdateInParallel:Tool_Test.AParallelUpdateSaysWhatASingleOneSaysAndKeepsEachCamerasData:Tool_Test.ParallelAndSingleUpdatesSayTheSameOfEachCamera:Tool_Test.ParallelUpdateGivesEveryCameraAResultLine:HeldCamera/Tool_Index_Test.*:Output_Test.EveryCameraCommandIsBusyWhileAnotherWriterHoldsTheCamera:Tool_Readers_Test.*:Output_Test.EveryJsonLineOfEveryCommandIsValidAgainstTheShippedSchema:Families/Parallel_Search_Test.*")
set(ZELKORA_TEST_ARGS_node_access
    "--gtest_filter=-Node_Test.AnOpenBlockedOnAFifoHoldsUpNoOtherOpen:Node_Test.DuplicatingOntoANodeDescriptorReleasesItsFile:*_Through_Service.*")
set(ZELKORA_TEST_ARGS_capture "--gtest_filter=-*_Through_Service.*")
set(ZELKORA_TEST_ARGS_ota "--gtest_filter=-Ota_Test.*")
