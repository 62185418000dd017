# Cross-builds: arguments of the test executables where a part of them cannot run under the
# emulator (tests/CMakeLists.txt passes ZELKORA_TEST_ARGS_<folder> when each executable is one
# test, as the aarch64 preset has it).
#   demo: V4l2_Ctl_Test runs the host's v4l2-ctl, an amd64 program into which the arm64 virtual
#         camera library cannot be preloaded; the amd64 suites run it.
set(ZELKORA_TEST_ARGS_demo "--gtest_filter=-V4l2_Ctl_Test.*")
