// SPDX-License-Identifier: LicenseRef-zelkora
// flock on a node holds as on a real node: per open file (shared by its duplicates and a
// forked child), per node, and released with the file's last descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Node_Fixture.h"

namespace {

class Lock_Test : public zelkora_test::Node_Test {
protected:
    void SetUp() override {
        Node_Test::SetUp();
        add_camera({{"chip", "SPCA2650"}, {"node", "/dev/video1"}});
    }
    // Whether a fresh file of the node can take the lock `operation` (non-blocking) now.
    static bool free_for(const char* node, int operation) {
        int probe = ::open(node, O_RDWR);
        bool ok = probe >= 0 && flock(probe, operation | LOCK_NB) == 0;
        if (probe >= 0) ::close(probe);
        return ok;
    }
};

TEST_F(Lock_Test, AnExclusiveLockExcludesOtherFilesOfTheNodeOnly) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    int other = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(other, 0);
    errno = 0;
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(free_for("/dev/video0", LOCK_SH));
    EXPECT_TRUE(free_for("/dev/video1", LOCK_EX));  // another camera's node is not locked
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    close(fd);
}

TEST_F(Lock_Test, SharedLocksGoTogetherAndKeepAnExclusiveOneOut) {
    int first = ::open("/dev/video0", O_RDWR);
    int second = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(flock(first, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(flock(second, LOCK_SH | LOCK_NB), 0);
    EXPECT_FALSE(free_for("/dev/video0", LOCK_EX));
    close(first);
    close(second);
    EXPECT_TRUE(free_for("/dev/video0", LOCK_EX));
}

TEST_F(Lock_Test, TheLockBelongsToTheOpenFileAndGoesWithItsLastDescriptor) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    int copy = dup(fd);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(flock(copy, LOCK_EX | LOCK_NB), 0);  // the same file: it holds the lock already
    close(fd);
    EXPECT_FALSE(free_for("/dev/video0", LOCK_EX));
    close(copy);
    EXPECT_TRUE(free_for("/dev/video0", LOCK_EX));
}

TEST_F(Lock_Test, ARawSystemCallLocksToo) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(syscall(SYS_flock, fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(free_for("/dev/video0", LOCK_EX));
    close(fd);
}

TEST_F(Lock_Test, AForkedChildHoldsTheParentsLockAndOthersStayOut) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && !free_for("/dev/video0", LOCK_EX);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fd);
}

}  // namespace
