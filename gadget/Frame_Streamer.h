// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's video: a thread that renders frames of the committed setting and hands
// them as UVC payloads to the transport's sink, paced at the frame interval.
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

// The pictures the gadget sends: this many distinct test frames per setting, coming round,
// JPEG-encoded at this quality (a host can render the same bytes to compare).
constexpr uint64_t kDistinctFrames = 8;
constexpr int kJpegQuality = 80;

// Where payloads go: the streaming endpoint of a transport (bulk transfers, or isochronous
// ones whose packets each take a payload).
class Payload_Sink {
public:
    virtual ~Payload_Sink() = default;
    // Blocks until the host has taken the payload; false when interrupted or gone (the
    // frame is then abandoned).
    virtual bool send(const std::vector<uint8_t>& payload) = 0;
    // Makes a send() that `writer` is blocked in return false soon; called from elsewhere.
    virtual void interrupt(std::thread& writer) = 0;
    // The endpoint's packet size when a payload must end in a short packet; 0 when the
    // transport ends every payload itself.
    virtual uint16_t packet_size() const = 0;
};

class Frame_Streamer {
public:
    Frame_Streamer();
    ~Frame_Streamer();
    Frame_Streamer(const Frame_Streamer&) = delete;
    Frame_Streamer& operator=(const Frame_Streamer&) = delete;

    // Starts feeding `sink` (borrowed; it must outlive stop()). Idle until a commit.
    void start(Payload_Sink& sink);
    // A new commit: the frame being sent is abandoned and streaming restarts with this
    // setting from a frame start. Returns once the writer has taken it up.
    void commit(const Stream_Settings& settings);
    // Ends the writer; returns once it has left the sink alone.
    void stop();

    uint64_t frames_sent() const;

private:
    void run();
    // Interrupts a blocked send until the writer has seen the current generation (or quit).
    void kick_until_seen();
    const std::vector<uint8_t>& frame_for(const Stream_Settings& s, uint64_t sequence);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    Payload_Sink* sink_ = nullptr;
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
