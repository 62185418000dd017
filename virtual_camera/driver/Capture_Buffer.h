// SPDX-License-Identifier: LicenseRef-zelkora
// One buffer of a capture queue, in any of the three kinds of memory (MMAP, USERPTR, DMABUF).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/Buffer_Memory.h"
#include "driver/Imported_Memory.h"

namespace vcam {

enum class Buffer_State { Dequeued, Queued, Done };

struct Capture_Buffer {
    Buffer_State state = Buffer_State::Dequeued;
    bool mapped = false;
    bool error = false;
    uint32_t bytesused = 0;
    uint32_t sequence = 0;
    uint64_t timestamp_ns = 0;
    uint64_t queued_real_ns = 0;  // the programs' CLOCK_MONOTONIC when it was queued
    uint32_t length = 0;          // as the buffer request or CREATE_BUFS made it, or QBUF's (USERPTR)
    size_t offset = 0;            // the mmap offset QUERYBUF gives (MMAP), page-aligned
    Buffer_Memory memory;         // MMAP only
    unsigned long userptr = 0;    // USERPTR only: where the program wants the frame
    Buffer_Memory staging;        // USERPTR of a client elsewhere: where the frame waits for it
    Imported_Memory imported;     // DMABUF only: the program's buffer, mapped
    int dmabuf_fd = -1;           // DMABUF only: the descriptor the program queued it by
};

}  // namespace vcam
