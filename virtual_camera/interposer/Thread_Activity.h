// SPDX-License-Identifier: LicenseRef-zelkora
// The program's own threads as a virtual pause sees them. Under real time, a thread that pauses
// lets the others run meanwhile; a virtual pause returns at once, so a thread the program has
// just started could not have reached its first wait yet. A virtual pause therefore first lets
// the program's young threads run, for real and at most for the pause's length, until each
// waits for the camera, pauses itself, ends or is no longer young (three seconds after its start).
#pragma once

#include <cstdint>

namespace vcam_interposer {

// A call into the camera by the program. A blocking dequeue (of a frame or an event) makes its
// thread count as waiting; any other call may end such waits (a stream-off, a queued buffer, a
// close), so once it returns the threads waiting until then count as running again, until
// their call returns or they are no longer young.
class Camera_Call {
public:
    explicit Camera_Call(unsigned long request);  // an ioctl
    Camera_Call();                                // any other call (close, mmap, ...)
    ~Camera_Call();
    Camera_Call(const Camera_Call&) = delete;
    Camera_Call& operator=(const Camera_Call&) = delete;

private:
    bool waits_;
};

// The program pauses while one of these lives (a pausing thread holds up no other pause).
class Pausing {
public:
    Pausing();
    ~Pausing();
    Pausing(const Pausing&) = delete;
    Pausing& operator=(const Pausing&) = delete;
};

// Waits for real, at most `ns`, while a young thread of the program runs: neither waits for the
// camera nor pauses nor has ended. A thread waiting for something else (a lock another thread
// holds across its pause) counts as running: the pause then costs its length on the real clock.
void let_young_threads_run(uint64_t ns);

}  // namespace vcam_interposer
