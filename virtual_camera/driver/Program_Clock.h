// SPDX-License-Identifier: LicenseRef-zelkora
// The programs' CLOCK_MONOTONIC, on which buffers are stamped and descriptors turn readable.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace vcam {

inline uint64_t real_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

inline timeval to_timeval(uint64_t ns) {
    return timeval{static_cast<time_t>(ns / 1000000000ull),
                   static_cast<suseconds_t>(ns % 1000000000ull / 1000)};
}

}  // namespace vcam
