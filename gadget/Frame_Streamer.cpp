// SPDX-License-Identifier: LicenseRef-zelkora
// Writer thread of the gadget camera's video stream.
#include "Frame_Streamer.h"

#include <chrono>
#include <csignal>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "Uvc_Payloads.h"

namespace zelkora_gadget {

Frame_Streamer::Frame_Streamer() : source_(kJpegQuality) {}

Frame_Streamer::~Frame_Streamer() { stop(); }

// The old writer must be joined first: assigning to a joinable std::thread terminates the program,
// and stop() takes the mutex itself. With streaming_ false the new writer sleeps until a commit.
void Frame_Streamer::start(Payload_Sink& sink) {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = &sink;
    quit_ = false;
    streaming_ = false;
    thread_ = std::thread([this] { run(); });
}

// Without a running writer the commit is dropped, since nobody would ever move seen_ and the wait
// below would not end.
void Frame_Streamer::commit(const Stream_Settings& settings) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        settings_ = settings;
        streaming_ = true;
        ++generation_;
    }
    wake_.notify_all();
    // Called with the mutex released, because the writer needs it to record seen_.
    kick_until_seen();
}

void Frame_Streamer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        quit_ = true;
    }
    wake_.notify_all();
    kick_until_seen();
    // The writer uses sink_ without the lock, so the pointer is cleared only after the join.
    thread_.join();
    sink_ = nullptr;
}

uint64_t Frame_Streamer::frames_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

// One interrupt is not enough: it can land after the writer's last check but before it blocks in
// send(), and be lost. So it repeats every millisecond until seen_ shows the current generation,
// or UINT64_MAX for a writer that is quitting.
void Frame_Streamer::kick_until_seen() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_ ? seen_ == UINT64_MAX : seen_ == generation_) return;
        }
        sink_->interrupt(thread_);
        usleep(1000);
    }
}

const std::vector<uint8_t>& Frame_Streamer::frame_for(const Stream_Settings& s, uint64_t sequence) {
    // Sequence 9 maps to picture 1, the same entry as sequence 1. References into a std::map
    // survive later insertions, so the returned frame stays valid.
    auto key =
        std::make_tuple(static_cast<int>(s.pixel), s.size.width, s.size.height, sequence % kDistinctFrames);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    vcam::Frame_Format format =
        s.pixel == Pixel::Mjpeg ? vcam::Frame_Format::Mjpeg : vcam::Frame_Format::Yuyv;
    return cache_[key] = source_.render(format, s.size.width, s.size.height, sequence % kDistinctFrames);
}

void Frame_Streamer::run() {
    // Rendering is heavy and must never hold up the request loop, whose policy threads inherit.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    // The program's own signals (stop, save) must reach the request loop, whose blocking read
    // they end; a frame writer catching one would leave that loop asleep.
    sigset_t control;
    sigemptyset(&control);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&control, signal);
    pthread_sigmask(SIG_BLOCK, &control, nullptr);
    uint64_t sequence = 0;
    uint8_t frame_id = 0;
    auto next = std::chrono::steady_clock::now();
    uint64_t generation = UINT64_MAX;
    for (;;) {
        Stream_Settings s;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || streaming_; });
            if (quit_) {
                seen_ = UINT64_MAX;
                return;
            }
            // Without this, a deadline left from before an idle spell would let frames rush out
            // unpaced.
            if (generation != generation_) next = std::chrono::steady_clock::now();  // a new stream
            // Set under the same lock that copies settings_, so a returning commit() knows its
            // setting was taken.
            generation = seen_ = generation_;
            s = settings_;
        }
        const std::vector<uint8_t>& frame = frame_for(s, sequence);
        bool whole = !frame.empty();
        for (const auto& p : payloads(frame, frame_id, s.max_payload, sink_->packet_size())) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (quit_ || generation_ != generation) {
                    whole = false;
                    break;
                }
            }
            if (!sink_->send(p)) {
                whole = false;
                // Interrupted, or the host has gone: wait for the next commit or the end.
                std::unique_lock<std::mutex> lock(mutex_);
                // The pause keeps a dead endpoint from being retried in a tight loop.
                wake_.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return quit_ || generation_ != generation; });
                break;
            }
        }
        if (whole) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++frames_;
        }
        ++sequence;
        // Flips after abandoned frames too, so the next frame's payloads differ from those of the
        // cut one.
        frame_id ^= 1;
        // The interval counts 100 ns units: 333333 gives about 33.3 ms. Adding to the previous
        // deadline keeps rendering time from slowing the rate.
        next += std::chrono::nanoseconds(static_cast<uint64_t>(s.interval) * 100);
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_until(lock, next, [&] { return quit_ || generation_ != generation; });
    }
}

}  // namespace zelkora_gadget
