// SPDX-License-Identifier: LicenseRef-zelkora
// Descriptors made from a node's descriptor share its open file: the buffers it owns, its
// stream, its flags; the file is released when the last of them closes.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

#include "Node_Fixture.h"

namespace {

using zelkora_test::Node_Test;

struct Dup_Case {
    const char* name;
    std::function<int(int)> duplicate;
    bool close_on_exec;
};

void PrintTo(const Dup_Case& c, std::ostream* os) { *os << c.name; }

// A free descriptor number well above the ones in use.
int free_number() {
    int probe = fcntl(0, F_DUPFD, 200);
    close(probe);
    return probe;
}

const Dup_Case kDupCases[] = {
    {"dup", [](int fd) { return dup(fd); }, false},
    {"dup2", [](int fd) { return dup2(fd, free_number()); }, false},
    {"dup3_cloexec", [](int fd) { return dup3(fd, free_number(), O_CLOEXEC); }, true},
    {"fcntl_dupfd", [](int fd) { return fcntl(fd, F_DUPFD, 0); }, false},
    {"fcntl_dupfd_cloexec", [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }, true},
    {"syscall_dup", [](int fd) { return static_cast<int>(syscall(SYS_dup, fd)); }, false},
    {"syscall_dup3", [](int fd) { return static_cast<int>(syscall(SYS_dup3, fd, free_number(), O_CLOEXEC)); },
     true},
    {"syscall_fcntl", [](int fd) { return static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD, 0)); }, false},
};

class Duplicate_Test : public Node_Test, public testing::WithParamInterface<Dup_Case> {};

TEST_P(Duplicate_Test, TheCopySharesTheOpenFileUntilTheLastDescriptorCloses) {
    int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(request_buffers(fd, 2), 0);
    int copy = GetParam().duplicate(fd);
    ASSERT_GE(copy, 0);
    ASSERT_NE(copy, fd);
    EXPECT_EQ((fcntl(copy, F_GETFD) & FD_CLOEXEC) != 0, GetParam().close_on_exec);
    EXPECT_EQ(driver_of(copy), "uvcvideo");

    // The copy is the owner of the buffers the original asked for: no EBUSY, and the stream runs.
    EXPECT_EQ(queue(copy, 0), 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_TRUE(buffers_held());
    EXPECT_EQ(stream_on(copy), 0);
    v4l2_buffer frame{};
    EXPECT_EQ(dequeue(copy, frame), 0);
    EXPECT_EQ(frame.index, 0u);
    EXPECT_GT(frame.bytesused, 0u);

    ASSERT_EQ(close(copy), 0);
    EXPECT_FALSE(buffers_held());
    // One open file, one close reaching the driver.
    size_t closes = 0;
    for (const auto& e : world().log().events()) closes += e.kind == vcam::Event_Kind::Close && e.camera == 0;
    EXPECT_EQ(closes, 1u + 2u);  // the file, and the two probes of buffers_held()
}

INSTANTIATE_TEST_SUITE_P(Ways, Duplicate_Test, testing::ValuesIn(kDupCases),
                         [](const testing::TestParamInfo<Dup_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Node_Test, SharedFlagsFollowTheOpenFile) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(start_stream(fd));
    int copy = dup(fd);
    ASSERT_GE(copy, 0);
    // Non-blocking set through the copy: the original's dequeue stops waiting, before any frame.
    ASSERT_EQ(fcntl(copy, F_SETFL, O_NONBLOCK), 0);
    v4l2_buffer frame{};
    errno = 0;
    EXPECT_EQ(dequeue(fd, frame), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(copy);
    close(fd);
}

TEST_F(Node_Test, DuplicatingOntoANodeDescriptorReleasesItsFile) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(request_buffers(fd, 2), 0);
    int other = ::open("/dev/null", O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dup2(other, fd), fd);
    EXPECT_FALSE(buffers_held());
    // The number now names /dev/null: the request goes to the real kernel, which has no such ioctl.
    errno = 0;
    EXPECT_EQ(request_buffers(fd, 1), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    close(other);
}

TEST_F(Node_Test, DuplicateOfANodeOntoAnotherNodeDescriptor) {
    int first = ::open("/dev/video0", O_RDWR);
    int second = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(request_buffers(second, 2), 0);
    ASSERT_EQ(dup3(first, second, 0), second);
    EXPECT_FALSE(buffers_held());              // the second file was closed by the call
    EXPECT_EQ(request_buffers(second, 2), 0);  // the number now holds the first file
    close(second);
    EXPECT_TRUE(buffers_held());  // ... which the first descriptor still keeps open
    close(first);
    EXPECT_FALSE(buffers_held());
}

TEST_F(Node_Test, OpenKeepsTheCloseOnExecFlagAsAsked) {
    for (int flags : {O_RDWR, O_RDWR | O_CLOEXEC}) {
        int fd = ::open("/dev/video0", flags);
        ASSERT_GE(fd, 0);
        EXPECT_EQ((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, (flags & O_CLOEXEC) != 0);
        close(fd);
    }
}

}  // namespace
