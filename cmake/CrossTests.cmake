# Cross-builds: each test executable also runs whole, as one ctest test (label "whole"), under the
# emulator. Under qemu-user every process pays for translating the C++ runtime, glib and umockdev
# again (about a third of a second), so the one-process-per-test-case tests cost minutes where
# the whole executables cost seconds; the test preset "aarch64" runs these, "aarch64-cases" the
# test cases one by one.
#
# Test cases that cannot run under the emulator, per executable (a gtest negative filter):
#   test_demo: V4l2_Ctl_Test runs the host's v4l2-ctl, an amd64 program into which the arm64
#              virtual camera library cannot be preloaded.
set(ZELKORA_CROSS_GTEST_FILTER_test_demo "-V4l2_Ctl_Test.*")

get_directory_property(test_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests BUILDSYSTEM_TARGETS)
foreach(target IN LISTS test_targets)
  if(NOT target MATCHES "^test_")
    continue()
  endif()
  set(filter "")
  if(DEFINED ZELKORA_CROSS_GTEST_FILTER_${target})
    set(filter "--gtest_filter=${ZELKORA_CROSS_GTEST_FILTER_${target}}")
  endif()
  string(REGEX REPLACE "^test_" "" name ${target})
  add_test(NAME whole.${name} COMMAND ${target} ${filter} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set_tests_properties(whole.${name} PROPERTIES LABELS whole TIMEOUT 900)
endforeach()
