// SPDX-License-Identifier: LicenseRef-zelkora
// The request log of the virtual camera.
#include "model/Request_Log.h"

#include "model/Virtual_Clock.h"

namespace vcam {

// The entry takes the virtual clock's time here, overwriting any time_ns the caller set, so
// timestamps follow the order of add() calls and not the order in which events were built.
void Request_Log::add(Event event) {
    event.time_ns = Virtual_Clock::instance().now_ns();
    events_.push_back(std::move(event));
}

// Any negative camera matches all of them. The result is a copy that outlives clear().
std::vector<Event> Request_Log::xu_queries(int camera) const {
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.kind == Event_Kind::Xu_Query && (camera < 0 || e.camera == camera)) out.push_back(e);
    return out;
}

std::vector<uint64_t> Request_Log::pauses() const {
    std::vector<uint64_t> out;
    for (const auto& e : events_)
        if (e.kind == Event_Kind::Pause) out.push_back(e.pause_ns);
    return out;
}

}  // namespace vcam
