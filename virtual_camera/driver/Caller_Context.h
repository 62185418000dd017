// SPDX-License-Identifier: LicenseRef-zelkora
// What the driver cannot see for itself of the process a call is made for, when a front-end
// serves a program in another process: given with each call at the driver's entry.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vcam {

struct Caller_Context {
    // The caller's own verdict on the memory of a USERPTR buffer it queues: the driver cannot
    // reach another process's memory, so that process checks it, as the kernel pins it.
    bool memory_ok = true;
    // The number the caller knows a DMABUF it queues by (-1: the one in the request, its own).
    int dmabuf_fd = -1;
    // Where the driver's copies to the caller's memory are noted (null: nowhere), so that a
    // front-end sends back only the bytes of an array the driver filled.
    std::vector<std::pair<const void*, size_t>>* copies = nullptr;
};

// A call made by a program in the driver's own process.
inline const Caller_Context kOwnProcess{};

}  // namespace vcam
