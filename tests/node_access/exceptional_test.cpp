// SPDX-License-Identifier: LicenseRef-zelkora
// A pending control event makes the node exceptional, however the program waits: POLLPRI for
// poll and ppoll, the exception set of select and pselect, EPOLLPRI for epoll; readable stays
// the frame's alone. A waiter blocked in any of them wakes when another thread sets a control.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "Node_Fixture.h"
#include "model/Virtual_Clock.h"

namespace {

using zelkora_test::Node_Test;

// The subscription and the set must name the same control, since control events are subscribed per
// id.
constexpr uint32_t kBrightness = 0x00980900;

// Both flags are compared together, so a way of waiting that reports one condition too many fails
// just as one that misses a condition.
struct Readiness {
    bool readable = false, exceptional = false;
    bool operator==(const Readiness& o) const {
        return readable == o.readable && exceptional == o.exceptional;
    }
};
std::ostream& operator<<(std::ostream& os, const Readiness& r) {
    return os << "{readable " << r.readable << ", exceptional " << r.exceptional << "}";
}

// Waits at most `timeout_ms` for the descriptor to turn readable or exceptional.
struct Way {
    // Ends up as the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    Readiness (*wait)(int fd, int timeout_ms);
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

// Splits into whole seconds and nanoseconds, as tv_nsec must stay below one second: 1500 ms gives
// 1 s and 500000000 ns.
timespec to_timespec(int ms) { return timespec{ms / 1000, (ms % 1000) * 1000000L}; }

// poll counts descriptors, not conditions: with one entry the result is 1 even when POLLIN and
// POLLPRI are both set. A failed call (-1) breaks the expectation.
Readiness from_poll(const pollfd& p, int result) {
    EXPECT_EQ(result, p.revents != 0 ? 1 : 0);
    return {(p.revents & POLLIN) != 0, (p.revents & POLLPRI) != 0};
}
Readiness by_poll(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN | POLLPRI, 0};
    const int result = poll(&p, 1, timeout_ms);
    return from_poll(p, result);
}
Readiness by_ppoll(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN | POLLPRI, 0};
    const timespec t = to_timespec(timeout_ms);
    // ppoll installs this mask for the length of the wait; being empty, it blocks no signal.
    sigset_t none;
    sigemptyset(&none);
    const int result = ppoll(&p, 1, &t, &none);
    return from_poll(p, result);
}
// select counts bits over all the sets, so one descriptor both readable and exceptional gives 2,
// where poll gives 1.
Readiness from_sets(int fd, const fd_set& read, const fd_set& except, int result) {
    const Readiness r{FD_ISSET(fd, &read) != 0, FD_ISSET(fd, &except) != 0};
    EXPECT_EQ(result, static_cast<int>(r.readable) + static_cast<int>(r.exceptional));
    return r;
}
Readiness by_select(int fd, int timeout_ms) {
    // The call overwrites the sets with what is ready, so they are built afresh for each wait. The
    // descriptor must be below FD_SETSIZE.
    fd_set read, except;
    FD_ZERO(&read);
    FD_ZERO(&except);
    FD_SET(fd, &read);
    FD_SET(fd, &except);
    // timeval counts microseconds: 1500 ms gives 1 s and 500000 us.
    timeval t{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    const int result = select(fd + 1, &read, nullptr, &except, &t);
    return from_sets(fd, read, except, result);
}
Readiness by_pselect(int fd, int timeout_ms) {
    fd_set read, except;
    FD_ZERO(&read);
    FD_ZERO(&except);
    FD_SET(fd, &read);
    FD_SET(fd, &except);
    const timespec t = to_timespec(timeout_ms);
    const int result = pselect(fd + 1, &read, nullptr, &except, &t, nullptr);
    return from_sets(fd, read, except, result);
}
// One body serves both calls: epoll_pwait with a null mask waits just as epoll_wait does.
template <bool kPwait>
Readiness by_epoll(int fd, int timeout_ms) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLPRI;
    // A tag made from the descriptor, checked below to come back unchanged with the event.
    e.data.u64 = 0x5eed0000u + static_cast<uint64_t>(fd);
    Readiness r;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0) {
        // Room for more entries than the one descriptor registered: with a single slot, a second
        // entry for the same node could not show up in n.
        epoll_event out[4]{};
        const int n =
            kPwait ? epoll_pwait(ep, out, 4, timeout_ms, nullptr) : epoll_wait(ep, out, 4, timeout_ms);
        EXPECT_LE(n, 1) << "one entry for the node's readiness and exceptional condition together";
        if (n == 1) {
            EXPECT_EQ(out[0].data.u64, e.data.u64);
            r = {(out[0].events & EPOLLIN) != 0, (out[0].events & EPOLLPRI) != 0};
        }
    }
    close(ep);
    return r;
}

// Programs that go round the C library's wrappers (syscall()).
Readiness by_raw_ppoll(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN | POLLPRI, 0};
    // Not const, unlike in by_ppoll: the raw system call may write the time left back into it,
    // which the C library's wrapper hides.
    timespec t = to_timespec(timeout_ms);
    // The last argument is the size of the kernel's signal set, 8 bytes here, not that of the C
    // library's larger sigset_t.
    const int result = static_cast<int>(syscall(SYS_ppoll, &p, 1, &t, nullptr, sizeof(uint64_t)));
    return from_poll(p, result);
}
Readiness by_raw_pselect6(int fd, int timeout_ms) {
    fd_set read, except;
    FD_ZERO(&read);
    FD_ZERO(&except);
    FD_SET(fd, &read);
    FD_SET(fd, &except);
    timespec t = to_timespec(timeout_ms);
    // The sixth argument would point to a mask and its size together; null leaves the signal mask
    // alone.
    const int result = static_cast<int>(syscall(SYS_pselect6, fd + 1, &read, nullptr, &except, &t, nullptr));
    return from_sets(fd, read, except, result);
}
Readiness by_raw_epoll(int fd, int timeout_ms) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLPRI;
    e.data.u64 = 7;
    Readiness r;
    if (syscall(SYS_epoll_ctl, ep, EPOLL_CTL_ADD, fd, &e) == 0) {
        epoll_event out[4]{};
        const long n = syscall(SYS_epoll_pwait, ep, out, 4, timeout_ms, nullptr, sizeof(uint64_t));
        EXPECT_LE(n, 1);
        if (n == 1) r = {(out[0].events & EPOLLIN) != 0, (out[0].events & EPOLLPRI) != 0};
    }
    syscall(SYS_close, ep);
    return r;
}

// Each entry runs every TEST_P below, so a new way of waiting needs only a function of this shape
// and a line here.
const Way kWays[] = {{"poll", by_poll},           {"ppoll", by_ppoll},
                     {"select", by_select},       {"pselect", by_pselect},
                     {"epoll", by_epoll<false>},  {"epoll_pwait", by_epoll<true>},
                     {"raw_ppoll", by_raw_ppoll}, {"raw_pselect6", by_raw_pselect6},
                     {"raw_epoll", by_raw_epoll}};

class Exceptional_Test : public Node_Test, public testing::WithParamInterface<Way> {
protected:
    // No flags are set, so subscribing queues no initial event and the node starts out
    // unexceptional.
    static int subscribe(int fd) {
        v4l2_event_subscription sub{};
        sub.type = V4L2_EVENT_CTRL;
        sub.id = kBrightness;
        return ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub);
    }
    static int set_brightness(int fd, int32_t value) {
        v4l2_control c{kBrightness, value};
        return ioctl(fd, VIDIOC_S_CTRL, &c);
    }
    // Takes one event off the queue and drops its contents; the node stays exceptional while
    // others remain.
    static int dequeue_event(int fd) {
        v4l2_event e{};
        return ioctl(fd, VIDIOC_DQEVENT, &e);
    }
};

TEST_P(Exceptional_Test, ExceptionalExactlyWhileAnEventWaitsReadableForFramesAlone) {
    const auto wait = GetParam().wait;
    // The control is set through a second open file, because V4L2 does not send a control event
    // back to the file that caused it unless the subscription asks for that.
    const int fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK), setter = ::open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_GE(setter, 0);
    ASSERT_EQ(subscribe(fd), 0);
    EXPECT_EQ(wait(fd, 0), (Readiness{false, false}));
    ASSERT_EQ(set_brightness(setter, 10), 0);
    // Waiting only reports the event; VIDIOC_DQEVENT below is what clears the condition.
    EXPECT_EQ(wait(fd, 0), (Readiness{false, true}));
    ASSERT_EQ(dequeue_event(fd), 0);
    EXPECT_EQ(wait(fd, 0), (Readiness{false, false}));
    // A frame waits, then an event as well.
    ASSERT_EQ(request_buffers(fd, 1), 0);
    // With a single buffer, queued once, only one frame can arrive, so the node cannot turn
    // readable again after the dequeue below.
    ASSERT_EQ(queue(fd, 0), 0);
    ASSERT_EQ(stream_on(fd), 0);
    EXPECT_EQ(wait(fd, 10000), (Readiness{true, false}));
    // The value must differ from the 10 set before, as a control event marks a change of value.
    ASSERT_EQ(set_brightness(setter, 11), 0);
    EXPECT_EQ(wait(fd, 0), (Readiness{true, true}));
    v4l2_buffer frame{};
    ASSERT_EQ(dequeue(fd, frame), 0);
    // Taking the frame clears readable alone; the event is still queued.
    EXPECT_EQ(wait(fd, 0), (Readiness{false, true}));
    ASSERT_EQ(dequeue_event(fd), 0);
    EXPECT_EQ(wait(fd, 0), (Readiness{false, false}));
    close(setter);
    close(fd);
}

// The waiter blocks (a generous bound, no deadline to meet) until the other thread's set.
TEST_P(Exceptional_Test, AWaiterWakesWhenAnotherThreadSetsAControl) {
    const auto wait = GetParam().wait;
    const int fd = ::open("/dev/video0", O_RDWR), setter = ::open("/dev/video0", O_RDWR);
    // Subscribed before the thread starts, so the set cannot come too early to leave an event.
    ASSERT_EQ(subscribe(fd), 0);
    // Written by the waiter and read only after join(), which orders the two accesses without a
    // lock.
    Readiness seen;
    std::thread waiter([&] { seen = wait(fd, 60000); });
    // The result does not hang on this pause: if the set comes first, the event is already pending
    // and the wait returns at once.
    vcam::Virtual_Clock::real_sleep(50000000);  // most often the waiter is blocked by now
    ASSERT_EQ(set_brightness(setter, 39), 0);
    waiter.join();
    EXPECT_EQ(seen, (Readiness{false, true}));
    v4l2_event e{};
    ASSERT_EQ(ioctl(fd, VIDIOC_DQEVENT, &e), 0);
    // The value ties the wake to this set and not to some other event.
    EXPECT_EQ(e.u.ctrl.value, 39);
    close(setter);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ways, Exceptional_Test, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.name);
                         });

// Without POLLPRI asked for, a pending event shows nowhere.
TEST_F(Node_Test, AnEventShowsOnlyWhereTheExceptionalConditionIsAskedFor) {
    const int fd = ::open("/dev/video0", O_RDWR | O_NONBLOCK);
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = kBrightness;
    // Queues an event on subscribing, so one is pending with no second descriptor. It is never
    // dequeued, so each silence below comes from what was asked for.
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    ASSERT_EQ(ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    fd_set read;
    FD_ZERO(&read);
    FD_SET(fd, &read);
    timeval t{0, 0};
    EXPECT_EQ(select(fd + 1, &read, nullptr, nullptr, &t), 0);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e), 0);
    epoll_event out{};
    EXPECT_EQ(epoll_wait(ep, &out, 1, 0), 0);
    // Asked for later, it shows.
    e.events = EPOLLIN | EPOLLPRI;
    // Changing the mask makes epoll check the node again, so the event already pending is reported
    // without a new one.
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e), 0);
    ASSERT_EQ(epoll_wait(ep, &out, 1, 0), 1);
    // Compared whole, not by bit, so a stray EPOLLIN would fail too.
    EXPECT_EQ(out.events, static_cast<uint32_t>(EPOLLPRI));
    // And no longer once taken out again.
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr), 0);
    EXPECT_EQ(epoll_wait(ep, &out, 1, 0), 0);
    close(ep);
    close(fd);
}

}  // namespace
