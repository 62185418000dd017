// SPDX-License-Identifier: LicenseRef-zelkora
// Separate processes under one launcher: a lock on a node taken by one excludes the others,
// as on a real node (the library's per-camera lock relies on it).
#include <string>

#include "Program_Fixture.h"

namespace {

using zelkora_test::Program_Test;

TEST_F(Program_Test, ALockOnANodeExcludesOtherProcessesOfTheSession) {
    write_file("inner.sh",
               "flock -xn /dev/video0 true; echo same=$?\nflock -xn /dev/video1 true; echo other=$?\n");
    // The whole line runs under the launcher: a command after the ";" outside it would lock
    // (and, as root, create) the host's own /dev/video0.
    write_file("outer.sh", "flock -x /dev/video0 sh inner.sh; flock -xn /dev/video0 true; echo after=$?\n");
    auto r = run(scenario("two-cameras.json"), "sh outer.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "same=1\nother=0\nafter=0\n") << r.err;
}

// As with the kernel, a process's lock is gone once its parent has seen it exit: the next
// process gets it at once, however long the camera service takes to notice the exit.
TEST_F(Program_Test, ALockEndsWithTheProcessThatHeldIt) {
    write_file("loop.sh",
               "refused=0\nfor i in $(seq 40); do\n  flock -x /dev/video0 true\n"
               "  flock -xn /dev/video0 true || refused=$((refused + 1))\ndone\necho refused=$refused\n");
    auto r = run(scenario("two-cameras.json"), "sh loop.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "refused=0\n") << r.err;
}

TEST_F(Program_Test, SeparateSessionsDoNotShareLocks) {
    // A launcher started afresh (outside this session's environment) is a world of its own.
    write_file("other-session.sh", "env -u ZELKORA_VCAM_LOCK_DIR " + launcher() + " " +
                                       quoted(scenario("demo.json")) +
                                       " flock -xn /dev/video0 true; echo other_session=$?\n");
    auto r = run(scenario("demo.json"), "flock -x /dev/video0 sh other-session.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "other_session=0\n") << r.err;
}

}  // namespace
