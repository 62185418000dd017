// SPDX-License-Identifier: LicenseRef-zelkora
// Frame timing: frames due on the camera's clock go into the queued buffers (or are dropped),
// stamped on the programs' clock, and the owner's descriptor turns readable when one is done.
#include "driver/V4l2_Capture.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cstring>

#include "driver/Program_Clock.h"
#include "driver/User_Memory.h"
#include "model/Virtual_Clock.h"

namespace vcam {

void V4l2_Capture::on_time() {
    advance();
    arm_readiness();
}

bool V4l2_Capture::waited_for_frame() const {
    if (owner_ == nullptr || !done_.empty() || queued_.empty()) return false;
    pollfd ready{owner_->fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

void V4l2_Capture::advance() {
    if (!streaming_ || role_ == Role::Metadata) return;  // its records come with the video frames
    Virtual_Clock& clock = Virtual_Clock::instance();
    // A client that polled until its descriptor turned readable has waited for the frame in
    // real time; on the virtual clock that wait brings the frame's time.
    if (clock.is_virtual() && waited_for_frame() && next_frame_ns_ > clock.now_ns())
        clock.pause(next_frame_ns_ - clock.now_ns());
    const uint64_t now = clock.now_ns();
    const uint64_t period = frame_period_ns();
    while (next_frame_ns_ <= now) {
        if (queued_.empty()) {
            // Every frame until now finds no buffer and is dropped; only the count moves on.
            uint64_t missed = (now - next_frame_ns_) / period + 1;
            sequence_ += static_cast<uint32_t>(missed);
            next_frame_ns_ += missed * period;
            break;
        }
        uint32_t index = queued_.front();
        queued_.pop_front();
        fill(index, next_frame_ns_);
        done_.push_back(index);
        next_frame_ns_ += period;
    }
}

// A frame due at `due_ns` on the camera's clock, stamped on the programs' one: never before the
// buffer was queued (in the microseconds a timestamp carries), and a frame period after the
// last frame while the programs' clock does not outrun the camera's.
uint64_t V4l2_Capture::program_stamp(uint64_t due_ns, uint64_t queued_real_ns) {
    const int64_t stamp = static_cast<int64_t>(due_ns) + stamp_offset_ns_;
    const int64_t earliest = static_cast<int64_t>((queued_real_ns + 999) / 1000 * 1000);
    if (stamp < earliest) {
        stamp_offset_ns_ += earliest - stamp;
        return static_cast<uint64_t>(earliest);
    }
    return static_cast<uint64_t>(stamp);
}

// Puts the bytes where the buffer's kind of memory wants them; false where the program's own
// memory (USERPTR in this process) could not take them.
bool V4l2_Capture::deliver(Buffer& b, const std::vector<uint8_t>& bytes_in) {
    const size_t bytes = std::min<size_t>(bytes_in.size(), b.length);
    bool written = true;
    if (memory_ == V4L2_MEMORY_USERPTR && b.staging.ok())
        memcpy(b.staging.data(), bytes_in.data(), bytes);  // the client copies it at the dequeue
    else if (memory_ == V4L2_MEMORY_USERPTR)
        written = copy_to_user(kOwnProcess, reinterpret_cast<void*>(b.userptr), bytes_in.data(), bytes);
    else if (memory_ == V4L2_MEMORY_DMABUF)
        memcpy(b.imported.data(), bytes_in.data(), bytes);
    else
        memcpy(b.memory.data(), bytes_in.data(), bytes);
    b.state = Buffer_State::Done;
    b.bytesused = written ? static_cast<uint32_t>(bytes) : 0;
    return written;
}

void V4l2_Capture::fill(uint32_t index, uint64_t due_ns) {
    Buffer& b = buffers_[index];
    const Format_Row* row = format_row(pixelformat_);
    const std::vector<uint8_t> frame = source_.render(row->frame, width_, height_, sequence_);
    const bool written = deliver(b, frame);
    b.error = !written || frame.empty() || frame.size() > b.length;
    b.sequence = sequence_++;
    b.timestamp_ns = program_stamp(due_ns, b.queued_real_ns);
    if (metadata_ != nullptr) metadata_->record_frame(b.timestamp_ns, b.sequence, b.error);
}

void V4l2_Capture::arm_readiness() {
    if (owner_ == nullptr) return;
    itimerspec when{};
    int flags = 0;
    Virtual_Clock& clock = Virtual_Clock::instance();
    if (!done_.empty()) {
        when.it_value.tv_nsec = 1;  // readable now
    } else if (streaming_ && !queued_.empty() && role_ == Role::Video) {
        if (clock.is_virtual()) {
            // The real time until the frame is due: a poller waits that long, and advance()
            // then moves the virtual clock to the frame (a program's pauses may come first).
            // The deadline is set once per frame, so a client that keeps asking (EAGAIN) does
            // not push it back; a pause that brings the frame nearer brings it forward.
            uint64_t real_now = real_monotonic_ns();
            uint64_t wait = next_frame_ns_ > clock.now_ns() ? next_frame_ns_ - clock.now_ns() : 1;
            if (ready_frame_ns_ != next_frame_ns_ || real_now + wait < ready_real_ns_)
                ready_real_ns_ = real_now + wait;
            ready_frame_ns_ = next_frame_ns_;
            when.it_value.tv_sec = static_cast<time_t>(ready_real_ns_ / 1000000000ull);
            when.it_value.tv_nsec = static_cast<long>(ready_real_ns_ % 1000000000ull);
            flags = TFD_TIMER_ABSTIME;
        } else {
            when.it_value.tv_sec = static_cast<time_t>(next_frame_ns_ / 1000000000ull);
            when.it_value.tv_nsec = static_cast<long>(next_frame_ns_ % 1000000000ull);
            flags = TFD_TIMER_ABSTIME;
        }
    }
    // Setting the timer also clears expirations it counted before: disarmed means not readable.
    timerfd_settime(owner_->fd, flags, &when, nullptr);
}

}  // namespace vcam
