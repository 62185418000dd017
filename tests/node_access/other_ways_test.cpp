// SPDX-License-Identifier: LicenseRef-zelkora
// stdio streams, raw system calls, read/write and fork reach the node as the C library's
// wrappers do.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "Node_Fixture.h"

namespace {

using zelkora_test::Node_Test;

class Stdio_Test : public Node_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Stdio_Test, AStreamOnTheNodeReachesTheDriverAndFcloseReleasesIt) {
    FILE* stream = fopen("/dev/video0", GetParam());
    ASSERT_NE(stream, nullptr);
    int fd = fileno(stream);
    EXPECT_EQ(driver_of(fd), "uvcvideo");
    ASSERT_EQ(request_buffers(fd, 2), 0);
    EXPECT_TRUE(buffers_held());
    ASSERT_EQ(fclose(stream), 0);
    EXPECT_FALSE(buffers_held());
}

INSTANTIATE_TEST_SUITE_P(Modes, Stdio_Test, testing::Values("r", "r+", "w", "re", "rb+"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 name += *c == '+' ? std::string("plus") : std::string(1, *c);
                             return name;
                         });

TEST_F(Node_Test, FdopenOfANodeDescriptorAndFclose) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(request_buffers(fd, 2), 0);
    FILE* stream = fdopen(fd, "r+");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(driver_of(fileno(stream)), "uvcvideo");
    ASSERT_EQ(fclose(stream), 0);
    EXPECT_FALSE(buffers_held());
}

TEST_F(Node_Test, RawSystemCallsOpenQueryAndClose) {
    world().log().clear();
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/video0", O_RDWR | O_NONBLOCK));
    ASSERT_GE(fd, 0);
    v4l2_capability cap{};
    ASSERT_EQ(syscall(SYS_ioctl, fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
    ASSERT_EQ(request_buffers(fd, 2), 0);
    ASSERT_EQ(syscall(SYS_close, fd), 0);
    EXPECT_FALSE(buffers_held());
    // What reached the camera: the open, the query and the close of that file come first.
    auto events = world().log().events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, vcam::Event_Kind::Open);
    EXPECT_EQ(events[0].camera, 0);
    EXPECT_EQ(events[1].kind, vcam::Event_Kind::V4l2_Ioctl);  // the buffer request
    EXPECT_EQ(events[2].kind, vcam::Event_Kind::Close);
}

// uvcvideo has no read or write I/O: EINVAL at once; a direction the file was not opened
// for is refused first (EBADF), as by the kernel.
struct Transfer_Case {
    const char* name;
    int open_flags;
    bool write;
    int (*call)(int fd, bool write);
    int error;
};

void PrintTo(const Transfer_Case& c, std::ostream* os) { *os << c.name; }

int plain(int fd, bool write) {
    char byte[64] = {};
    return static_cast<int>(write ? ::write(fd, byte, sizeof(byte)) : ::read(fd, byte, sizeof(byte)));
}
int vectored(int fd, bool write) {
    char byte[64] = {};
    iovec v{byte, sizeof(byte)};
    return static_cast<int>(write ? writev(fd, &v, 1) : readv(fd, &v, 1));
}
int raw(int fd, bool write) {
    char byte[64] = {};
    return static_cast<int>(syscall(write ? SYS_write : SYS_read, fd, byte, sizeof(byte)));
}

const Transfer_Case kTransferCases[] = {
    {"read_blocking", O_RDWR, false, plain, EINVAL},
    {"read_nonblocking", O_RDWR | O_NONBLOCK, false, plain, EINVAL},
    {"read_readonly", O_RDONLY, false, plain, EINVAL},
    {"read_writeonly", O_WRONLY, false, plain, EBADF},
    {"readv", O_RDWR, false, vectored, EINVAL},
    {"syscall_read", O_RDWR, false, raw, EINVAL},
    {"write", O_RDWR, true, plain, EINVAL},
    {"write_readonly", O_RDONLY, true, plain, EBADF},
    {"writev", O_RDWR, true, vectored, EINVAL},
    {"syscall_write", O_RDWR, true, raw, EINVAL},
};

class Transfer_Test : public Node_Test, public testing::WithParamInterface<Transfer_Case> {};

TEST_P(Transfer_Test, IsRefusedAtOnce) {
    const Transfer_Case& c = GetParam();
    int fd = ::open("/dev/video0", c.open_flags);
    ASSERT_GE(fd, 0);
    // Also while streaming with a frame waiting: the frame is not readable through read().
    if ((c.open_flags & O_ACCMODE) == O_RDWR) {
        ASSERT_TRUE(start_stream(fd));
    }
    errno = 0;
    EXPECT_EQ(c.call(fd, c.write), -1);
    EXPECT_EQ(errno, c.error);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Calls, Transfer_Test, testing::ValuesIn(kTransferCases),
                         [](const testing::TestParamInfo<Transfer_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Node_Test, AForkedChildSharesTheParentsOpenFile) {
    int fd = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(start_stream(fd));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The inherited descriptor is the owner's: the child dequeues a frame from it.
        v4l2_buffer frame{};
        bool ok = driver_of(fd) == "uvcvideo" && dequeue(fd, frame) == 0 && frame.bytesused > 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's file goes on.
    v4l2_buffer frame{};
    EXPECT_EQ(dequeue(fd, frame), 0);
    close(fd);
}

// Opening a video node the world does not have never makes one: every call that could create
// a file fails with ENOENT, and nothing appears under /dev (as root, it would be a regular
// file that later programs take for a camera).
struct Creation_Case {
    const char* name;
    int (*call)(const char* path);  // the descriptor or stream opened (1), or -1
};

void PrintTo(const Creation_Case& c, std::ostream* os) { *os << c.name; }

int through_stream(const char* path, const char* mode) {
    FILE* stream = fopen(path, mode);
    if (stream == nullptr) return -1;
    fclose(stream);
    return 1;
}

int closed(int fd) {
    if (fd >= 0) ::close(fd);
    return fd < 0 ? -1 : 1;
}

const Creation_Case kCreationCases[] = {
    {"open", [](const char* p) { return closed(::open(p, O_RDWR | O_CREAT, 0600)); }},
    {"openat", [](const char* p) { return closed(::openat(AT_FDCWD, p, O_RDONLY | O_CREAT, 0600)); }},
    {"creat_flags", [](const char* p) { return closed(::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0600)); }},
    {"fopen_w", [](const char* p) { return through_stream(p, "w"); }},
    {"fopen_a", [](const char* p) { return through_stream(p, "a+"); }},
    {"syscall_openat",
     [](const char* p) {
         return closed(static_cast<int>(syscall(SYS_openat, AT_FDCWD, p, O_RDWR | O_CREAT, 0600)));
     }},
};

class Creation_Test : public Node_Test, public testing::WithParamInterface<Creation_Case> {};

TEST_P(Creation_Test, AnAbsentNodeIsNeverCreated) {
    // A number neither the world nor the host has.
    std::string path;
    for (int n = 57; n < 99 && path.empty(); ++n) {
        const std::string candidate = "/dev/video" + std::to_string(n);
        if (::access(candidate.c_str(), F_OK) != 0) path = candidate;
    }
    ASSERT_FALSE(path.empty());
    errno = 0;
    EXPECT_EQ(GetParam().call(path.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    const bool created = ::access(path.c_str(), F_OK) == 0;
    if (created) ::unlink(path.c_str());
    EXPECT_FALSE(created) << path << " was created";
    // The camera's own node still opens as before.
    EXPECT_EQ(GetParam().call("/dev/video0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, Creation_Test, testing::ValuesIn(kCreationCases),
                         [](const testing::TestParamInfo<Creation_Case>& info) {
                             return std::string(info.param.name);
                         });

// A thread blocked opening a FIFO (no writer yet) holds up no other thread's opens, of plain
// files or of the camera's node.
bool in_open(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_openat
#ifdef SYS_open
           || number == SYS_open
#endif
        ;
}

TEST_F(Node_Test, AnOpenBlockedOnAFifoHoldsUpNoOtherOpen) {
    char dir_template[] = "/tmp/zelkora-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string fifo = dir + "/fifo", plain = dir + "/plain";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<pid_t> reader_id{0};
    std::thread reader([&] {
        reader_id = static_cast<pid_t>(syscall(SYS_gettid));
        int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
    });
    // Bounded waits: they only keep a broken build from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((reader_id == 0 || !in_open(reader_id)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(in_open(reader_id)) << "the reader never blocked in its open";

    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    int plain_fd = -1, node_fd = -1;
    std::thread other([&] {
        int p = ::open(plain.c_str(), O_RDWR | O_CREAT, 0600);
        int n = ::open("/dev/video0", O_RDWR);
        std::lock_guard<std::mutex> lock(m);
        plain_fd = p, node_fd = n, done = true;
        done_cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(done_cv.wait_until(lock, deadline, [&] { return done; }))
            << "other opens waited for the FIFO's";
    }
    // Let the reader go: a writer that does not wait.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0);
    if (writer >= 0) ::close(writer);
    reader.join();
    other.join();
    EXPECT_GE(plain_fd, 0);
    EXPECT_EQ(driver_of(node_fd), "uvcvideo");
    if (plain_fd >= 0) ::close(plain_fd);
    if (node_fd >= 0) ::close(node_fd);
    std::filesystem::remove_all(dir);
}

}  // namespace
