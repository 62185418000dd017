// The gadget camera's video: a thread that renders frames of the committed setting and writes
// them as UVC payloads to the bulk endpoint file, paced at the frame interval.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "Uvc_Function.h"
#include "model/Frame_Source.h"

namespace zelkora_gadget {

class Frame_Streamer {
public:
    Frame_Streamer();
    ~Frame_Streamer();
    Frame_Streamer(const Frame_Streamer&) = delete;
    Frame_Streamer& operator=(const Frame_Streamer&) = delete;

    // Starts writing to `endpoint_fd` (borrowed; it must outlive stop()). Idle until a commit.
    void start(int endpoint_fd, uint16_t packet_size);
    // A new commit: the frame being written is abandoned and streaming restarts with this
    // setting. Returns once the writer has taken it up.
    void commit(const Stream_Settings& settings);
    // Ends the writer; returns once it has left the endpoint alone.
    void stop();

    uint64_t frames_written() const;

private:
    void run();
    // Interrupts a blocked write until the writer has seen the current generation (or quit).
    void kick_until_seen();
    const std::vector<uint8_t>& frame_for(const Stream_Settings& s, uint64_t sequence);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    int fd_ = -1;
    uint16_t packet_size_ = 512;
    bool quit_ = false;
    bool streaming_ = false;
    uint64_t generation_ = 0;
    uint64_t seen_ = 0;
    Stream_Settings settings_;
    uint64_t frames_ = 0;

    // Rendering is the slow part under emulation: a few frames are made once and come round.
    vcam::Frame_Source source_;
    std::map<std::tuple<int, uint16_t, uint16_t, uint64_t>, std::vector<uint8_t>> cache_;
};

}  // namespace zelkora_gadget
