// SPDX-License-Identifier: LicenseRef-zelkora
// Waiting for a frame: poll, select and epoll report the node readable once a frame waits,
// and on the virtual clock a client gets its frame one frame period after it queued the
// buffer, however it waits.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include "Node_Fixture.h"

namespace {

using zelkora_test::Node_Test;

constexpr uint64_t kPeriodNs = 1000000000ull / 30;  // the default 30 frames per second

uint64_t timestamp_ns(const v4l2_buffer& b) {
    return static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000000ull +
           static_cast<uint64_t>(b.timestamp.tv_usec) * 1000ull;
}

// Buffer timestamps carry microseconds.
uint64_t due_us(uint64_t ns) { return ns / 1000 * 1000; }
// The program's own CLOCK_MONOTONIC, which buffer timestamps are given on.
uint64_t real_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Waits for the descriptor to turn readable, at most `timeout_ms`: 1 readable, 0 not.
struct Wait_Case {
    const char* name;
    int (*wait)(int fd, int timeout_ms);
};

void PrintTo(const Wait_Case& c, std::ostream* os) { *os << c.name; }

int by_poll(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) ? 1 : 0;
}
int by_select(int fd, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval t{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &t) == 1 && FD_ISSET(fd, &set) ? 1 : 0;
}
int by_epoll(int fd, int timeout_ms) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    int ready = 0;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0) {
        epoll_event out{};
        ready = epoll_wait(ep, &out, 1, timeout_ms) == 1 && out.data.fd == fd ? 1 : 0;
    }
    close(ep);
    return ready;
}

const Wait_Case kWaitCases[] = {{"poll", by_poll}, {"select", by_select}, {"epoll", by_epoll}};

class Wait_Test : public Node_Test, public testing::WithParamInterface<Wait_Case> {};

TEST_P(Wait_Test, ReadableExactlyWhileAFrameWaits) {
    int fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(request_buffers(fd, 1), 0);
    ASSERT_EQ(queue(fd, 0), 0);
    EXPECT_EQ(GetParam().wait(fd, 0), 0);  // not streaming: nothing to wait for
    const uint64_t before = real_ns();
    ASSERT_EQ(stream_on(fd), 0);
    const uint64_t after = real_ns();
    // Generous bound: the frame comes one frame period (of real time) after the queueing.
    ASSERT_EQ(GetParam().wait(fd, 10000), 1);
    v4l2_buffer frame{};
    ASSERT_EQ(dequeue(fd, frame), 0);
    // Stamped on the program's clock, one period after the stream started.
    EXPECT_GE(timestamp_ns(frame), due_us(before + kPeriodNs));
    EXPECT_LE(timestamp_ns(frame), due_us(after + kPeriodNs));
    EXPECT_EQ(GetParam().wait(fd, 0), 0);  // the only buffer is out again
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, Wait_Test, testing::ValuesIn(kWaitCases),
                         [](const testing::TestParamInfo<Wait_Case>& info) {
                             return std::string(info.param.name);
                         });

// A client that asks again and again (EAGAIN) without pausing must not postpone its frame:
// it gets the frame due one period after the stream started.
TEST_F(Node_Test, ANonBlockingClientThatKeepsAskingGetsItsFrame) {
    int fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(request_buffers(fd, 1), 0);
    ASSERT_EQ(queue(fd, 0), 0);
    const uint64_t before = real_ns();
    ASSERT_EQ(stream_on(fd), 0);
    const uint64_t after = real_ns();
    // The frame is due one period (1/30 s) after the stream started; a client whose asking
    // postponed it would still be waiting after sixty periods.
    timespec begin{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &begin);
    v4l2_buffer frame{};
    int result = -1;
    size_t refusals = 0;
    do {
        errno = 0;
        result = dequeue(fd, frame);
        if (result != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ++refusals;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (result != 0 && now.tv_sec - begin.tv_sec < 2);
    ASSERT_EQ(result, 0) << "no frame after " << refusals << " refusals";
    EXPECT_GT(refusals, 0u);
    EXPECT_GE(timestamp_ns(frame), due_us(before + kPeriodNs));
    EXPECT_LE(timestamp_ns(frame), due_us(after + kPeriodNs));
    close(fd);
}

}  // namespace
