// SPDX-License-Identifier: LicenseRef-zelkora
// Waiting on a node: poll, select and epoll see its descriptor (a timer) turn readable for a
// frame natively; its exceptional condition (POLLPRI: an event pending) comes from a second
// descriptor the front-end keeps, watched beside it and reported as the node's.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/Unique_Fd.h"
#include "interposer/Interposer_Common.h"

using namespace vcam_interposer;

namespace {

int exceptional_of(int fd) {
    World_Scope scope;
    return front_end().exceptional_fd(fd);
}

// ---- poll ------------------------------------------------------------------------------------

// Runs `wait` over the entries with the exceptional descriptors of ours that ask for POLLPRI
// added, and folds their readiness back in as POLLPRI.
template <typename Wait>
int poll_with_exceptions(pollfd* fds, nfds_t count, Wait wait) {
    if (inside_world || fds == nullptr) return wait(fds, count);
    std::vector<std::pair<nfds_t, int>> extra;  // entry -> exceptional descriptor
    for (nfds_t i = 0; i < count; ++i)
        if ((fds[i].events & POLLPRI) != 0 && ours(fds[i].fd)) {
            const int signal = exceptional_of(fds[i].fd);
            if (signal >= 0) extra.emplace_back(i, signal);
        }
    if (extra.empty()) return wait(fds, count);
    std::vector<pollfd> all(fds, fds + count);
    for (const auto& [entry, signal] : extra) all.push_back(pollfd{signal, POLLIN, 0});
    const int result = wait(all.data(), static_cast<nfds_t>(all.size()));
    if (result < 0) return result;
    for (size_t k = 0; k < extra.size(); ++k)
        if ((all[count + k].revents & POLLIN) != 0) all[extra[k].first].revents |= POLLPRI;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = all[i].revents;
        if (fds[i].revents != 0) ++ready;
    }
    return ready;
}

// ---- select ----------------------------------------------------------------------------------

template <typename Wait>
int select_with_exceptions(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, Wait wait) {
    if (inside_world || exceptfds == nullptr || nfds <= 0) return wait(nfds, readfds, writefds, exceptfds);
    std::vector<std::pair<int, int>> extra;  // descriptor -> its exceptional descriptor
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
        if (FD_ISSET(fd, exceptfds) && ours(fd)) {
            const int signal = exceptional_of(fd);
            if (signal >= 0 && signal < FD_SETSIZE) extra.emplace_back(fd, signal);
        }
    if (extra.empty()) return wait(nfds, readfds, writefds, exceptfds);
    fd_set readable;
    if (readfds != nullptr)
        readable = *readfds;
    else
        FD_ZERO(&readable);
    int all = nfds;
    for (const auto& [fd, signal] : extra) {
        FD_SET(signal, &readable);
        if (signal + 1 > all) all = signal + 1;
    }
    const int result = wait(all, &readable, writefds, exceptfds);
    if (result < 0) return result;
    for (const auto& [fd, signal] : extra) {
        if (FD_ISSET(signal, &readable)) FD_SET(fd, exceptfds);
        FD_CLR(signal, &readable);
    }
    if (readfds != nullptr) *readfds = readable;
    int ready = 0;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
        ready += (readfds && FD_ISSET(fd, readfds)) + (writefds && FD_ISSET(fd, writefds)) +
                 FD_ISSET(fd, exceptfds);
    return ready;
}

// ---- epoll -----------------------------------------------------------------------------------

// A node descriptor watched for EPOLLPRI in an epoll set: its exceptional descriptor (a copy of
// our own, so that two descriptors of one file can both be watched) sits in the same set, its
// events marked with the registration's address and handed out with the program's data.
struct Watch {
    int epfd, fd;
    zelkora::Unique_Fd copy;
    epoll_data_t data;
};

struct Watches {
    std::atomic<bool> any{false};  // read without the lock by every close()
    std::mutex mutex;
    std::map<std::pair<int, int>, Watch*> by_fd;
    std::set<const void*> live;
};

Watches& watches() {
    // Never destroyed: epoll calls may come from atexit handlers of other libraries.
    static Watches* w = new Watches();
    return *w;
}

constexpr uint32_t kPassedFlags = EPOLLET | EPOLLONESHOT | EPOLLWAKEUP;

int raw_epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    return static_cast<int>(::syscall(SYS_epoll_ctl, epfd, op, fd, event));
}

void remove_watch(Watches& w, std::map<std::pair<int, int>, Watch*>::iterator it) {
    Watch* watch = it->second;
    raw_epoll_ctl(watch->epfd, EPOLL_CTL_DEL, watch->copy.get(), nullptr);
    w.live.erase(watch);
    w.by_fd.erase(it);
    delete watch;
}

// The exceptional side of an epoll_ctl that succeeded on the node's own descriptor.
void follow_epoll_ctl(int epfd, int op, int fd, const epoll_event* event) {
    Watches& w = watches();
    const bool wants = op != EPOLL_CTL_DEL && event != nullptr && (event->events & EPOLLPRI) != 0;
    int signal = wants ? exceptional_of(fd) : -1;
    World_Scope scope;  // our own calls below pass the interposer's syscall() straight
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.by_fd.find({epfd, fd});
    if (!wants || signal < 0) {
        if (it != w.by_fd.end()) remove_watch(w, it);
        return;
    }
    Watch* watch = it != w.by_fd.end() ? it->second : nullptr;
    const bool added = watch == nullptr;
    if (added) {
        zelkora::Unique_Fd copy(static_cast<int>(::syscall(SYS_fcntl, signal, F_DUPFD_CLOEXEC, 0)));
        if (!copy.valid()) return;
        watch = new Watch{epfd, fd, std::move(copy), event->data};
    }
    watch->data = event->data;
    epoll_event marked{};
    marked.events = EPOLLIN | (event->events & kPassedFlags);
    marked.data.ptr = watch;
    if (raw_epoll_ctl(epfd, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, watch->copy.get(), &marked) != 0) {
        if (added) delete watch;
        return;
    }
    if (added) {
        w.by_fd[{epfd, fd}] = watch;
        w.live.insert(watch);
        w.any.store(true);
    }
}

// Marked events become EPOLLPRI of the program's data, joined to the node's own event when
// both came.
int translate(epoll_event* events, int count) {
    if (count <= 0) return count;
    Watches& w = watches();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.live.empty()) return count;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        epoll_event e = events[i];
        if (w.live.count(e.data.ptr) != 0) {
            const epoll_data_t data = static_cast<Watch*>(e.data.ptr)->data;
            bool joined = false;
            for (int k = 0; k < kept && !joined; ++k)
                if (events[k].data.u64 == data.u64) {
                    events[k].events |= EPOLLPRI;
                    joined = true;
                }
            if (joined) continue;
            e.events = EPOLLPRI;
            e.data = data;
            // The node's own event may come later in the batch: it joins this one.
            for (int k = i + 1; k < count; ++k)
                if (w.live.count(events[k].data.ptr) == 0 && events[k].data.u64 == data.u64) {
                    e.events |= events[k].events;
                    events[k].data.ptr = nullptr;
                    events[k].events = 0;
                }
        } else if (e.events == 0 && e.data.ptr == nullptr) {
            continue;  // joined to an earlier one
        }
        events[kept++] = e;
    }
    return kept;
}

}  // namespace

// The node's descriptors leave the epoll sets they were watched in when the program closes them.
namespace vcam_interposer {
void forget_epoll_watches(int fd) {
    Watches& w = watches();
    if (!w.any.load()) return;
    World_Scope scope;
    std::lock_guard<std::mutex> lock(w.mutex);
    for (auto it = w.by_fd.begin(); it != w.by_fd.end();) {
        auto next = std::next(it);
        if (it->first.second == fd || it->first.first == fd) remove_watch(w, it);
        it = next;
    }
    w.any.store(!w.by_fd.empty());
}
}  // namespace vcam_interposer

extern "C" {

int poll(pollfd* fds, nfds_t count, int timeout) {
    static auto real = next_symbol<int (*)(pollfd*, nfds_t, int)>("poll");
    return poll_with_exceptions(fds, count, [&](pollfd* f, nfds_t n) { return real(f, n, timeout); });
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t) { return poll(fds, count, timeout); }

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    static auto real = next_symbol<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
    return poll_with_exceptions(fds, count, [&](pollfd* f, nfds_t n) { return real(f, n, timeout, mask); });
}

int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask, size_t) {
    return ppoll(fds, count, timeout, mask);
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
    static auto real = next_symbol<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
    return select_with_exceptions(
        nfds, readfds, writefds, exceptfds,
        [&](int n, fd_set* r, fd_set* w, fd_set* e) { return real(n, r, w, e, timeout); });
}

int pselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timespec* timeout,
            const sigset_t* mask) {
    static auto real =
        next_symbol<int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*)>("pselect");
    return select_with_exceptions(
        nfds, readfds, writefds, exceptfds,
        [&](int n, fd_set* r, fd_set* w, fd_set* e) { return real(n, r, w, e, timeout, mask); });
}

int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    static auto real = next_symbol<int (*)(int, int, int, epoll_event*)>("epoll_ctl");
    const int result = real(epfd, op, fd, event);
    if (result == 0 && !inside_world && ours(fd)) follow_epoll_ctl(epfd, op, fd, event);
    return result;
}

int epoll_wait(int epfd, epoll_event* events, int max, int timeout) {
    static auto real = next_symbol<int (*)(int, epoll_event*, int, int)>("epoll_wait");
    return translate(events, real(epfd, events, max, timeout));
}

int epoll_pwait(int epfd, epoll_event* events, int max, int timeout, const sigset_t* mask) {
    static auto real = next_symbol<int (*)(int, epoll_event*, int, int, const sigset_t*)>("epoll_pwait");
    return translate(events, real(epfd, events, max, timeout, mask));
}

int epoll_pwait2(int epfd, epoll_event* events, int max, const timespec* timeout, const sigset_t* mask) {
    static auto real =
        next_symbol<int (*)(int, epoll_event*, int, const timespec*, const sigset_t*)>("epoll_pwait2");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return translate(events, real(epfd, events, max, timeout, mask));
}

}  // extern "C"
