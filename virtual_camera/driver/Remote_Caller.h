// SPDX-License-Identifier: LicenseRef-zelkora
// What the driver's calls mean for a program in another process, whose requests a front-end
// carries as bytes and descriptors: the buffers an ioctl's argument points to, the checks only
// the caller's process can make, and the descriptors that cross with a request or its answer.
// The front-ends move what these say; what V4L2 means stays here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Unique_Fd.h"
#include "driver/Caller_Context.h"

namespace vcam {

class World;

// Where a request's argument points to another buffer, and how long that buffer is.
struct Pointer_Field {
    size_t offset = 0;
    size_t size = 0;
    bool copied_out = true;
    // The driver alone knows how much it writes there (the graph's records, an entity's pads
    // and links), `size` at most: the caller's room travels as far as it can be written, up to
    // kMaxDriverSizedRun.
    bool sized_by_driver = false;
};

// An entity's pads and links: far more than a UVC chain has.
constexpr size_t kMaxDriverSizedRun = 16 * 1024;

// The buffers `request`'s argument (its bytes at `arg`) points to, as the driver reads or fills them.
std::vector<Pointer_Field> pointer_fields(unsigned long request, const uint8_t* arg);

// ---- in the caller's process ----------------------------------------------------------------

// What only the caller's process can tell the driver of an ioctl, before it leaves.
struct Caller_Side {
    // A USERPTR buffer it queues is its own writable memory, as the kernel pins it.
    bool memory_ok = true;
    // A descriptor of its own the driver needs (a DMABUF it queues; -1: none), borrowed.
    int descriptor = -1;
};
Caller_Side caller_side(unsigned long request, void* arg);

// After the answer (already in the caller's memory): a descriptor the driver handed over with
// it goes where the caller wants it. A dequeued USERPTR frame is copied from its staging memory
// into the caller's buffer; an exported buffer's descriptor becomes the number the caller gets.
void take_handed_over(unsigned long request, void* arg, int result, zelkora::Unique_Fd handed_over);

// ---- in the driver's process ----------------------------------------------------------------

// The ioctl for the caller: the descriptor it sent along stands in for the number it knows a
// DMABUF by; `handed_over` gets what the caller is to receive with the answer (-1 with errno
// set on failure, as the driver's call).
int ioctl_for_caller(World& world, int fd, unsigned long request, void* arg, Caller_Context& caller,
                     zelkora::Unique_Fd received, zelkora::Unique_Fd* handed_over);

// mmap for the caller: the driver checks and records the mapping here, and the caller maps the
// buffer's shared memory, whose descriptor this returns (invalid with errno set on failure).
zelkora::Unique_Fd map_for_caller(World& world, int fd, size_t length, int prot, int flags, long offset);

}  // namespace vcam
