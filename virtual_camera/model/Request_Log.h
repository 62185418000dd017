// SPDX-License-Identifier: LicenseRef-zelkora
// Every request that reaches the virtual camera, in order, for tests to assert sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

enum class Event_Kind { Xu_Query, V4l2_Ioctl, Pause, Open, Close, Mmap, Munmap, Unplug, Replug };

struct Event {
    explicit Event(Event_Kind k) : kind(k) {}
    Event_Kind kind;
    int camera = -1;  // index in the world, -1 for foreign nodes and pauses
    uint8_t unit = 0;
    uint8_t selector = 0;
    uint8_t query = 0;  // UVC request code
    uint16_t size = 0;
    std::vector<uint8_t> data;  // bytes sent (SET_CUR) or answered (GET_*)
    int error = 0;              // errno answered, 0 on success
    unsigned long request = 0;  // V4L2 ioctl request code
    uint64_t pause_ns = 0;      // Pause: its length
    uint64_t time_ns = 0;       // clock at the event
    std::string path;           // Open: node path
};

class Request_Log {
public:
    void add(Event event);
    void clear() { events_.clear(); }
    const std::vector<Event>& events() const { return events_; }
    // Extension-unit queries only, optionally of one camera.
    std::vector<Event> xu_queries(int camera = -1) const;
    // The pauses in order, in nanoseconds.
    std::vector<uint64_t> pauses() const;

private:
    std::vector<Event> events_;
};

}  // namespace vcam
