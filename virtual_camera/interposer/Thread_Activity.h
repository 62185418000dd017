// The program's own threads as a virtual pause sees them. Under real time, a thread that pauses
// lets the others run meanwhile; a virtual pause returns at once, so a thread the program has
// just started could not have reached its first wait yet. A virtual pause therefore first lets
// the program's young threads run, for real, until each waits for the camera, pauses itself,
// ends or is no longer young (two seconds after its start).
#pragma once

#include <cstdint>

namespace vcam_interposer {

// A thread is waiting on the camera (a blocking dequeue) or pausing while one of these lives.
class Thread_Waiting {
public:
    Thread_Waiting();
    ~Thread_Waiting();
    Thread_Waiting(const Thread_Waiting&) = delete;
    Thread_Waiting& operator=(const Thread_Waiting&) = delete;

private:
    bool marked_;
};

// Waits for real while a young thread of the program runs: neither waits nor pauses nor has ended.
void let_young_threads_run();

// Calls that can wait for the camera for as long as it takes (a blocking dequeue of a frame or
// an event): the calling thread counts as waiting meanwhile.
bool waits_for_camera(unsigned long request);

}  // namespace vcam_interposer
