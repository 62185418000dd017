// SPDX-License-Identifier: LicenseRef-zelkora
// Real or virtual time for the virtual camera.
#include "model/Virtual_Clock.h"

#include <cerrno>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace vcam {

Virtual_Clock& Virtual_Clock::instance() {
    static Virtual_Clock clock;
    return clock;
}

static uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void Virtual_Clock::set_virtual(bool on) {
    if (on && !virtual_) virtual_ns_ = monotonic_ns();
    virtual_ = on;
}

uint64_t Virtual_Clock::now_ns() const { return virtual_ ? virtual_ns_ : monotonic_ns(); }

void Virtual_Clock::pause(uint64_t ns) {
    if (virtual_) {
        virtual_ns_ += ns;
        return;
    }
    real_sleep(ns);
}

void Virtual_Clock::real_sleep(uint64_t ns) {
    // The raw system call: the interposer may be standing in for nanosleep itself.
    timespec request{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    timespec remaining{};
    while (syscall(SYS_nanosleep, &request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace vcam
