// SPDX-License-Identifier: LicenseRef-zelkora
// Reads flash piece traffic back from the request log (erase addresses, frames with their
// addresses, the pauses after requests) and gives flashes a recognisable content.
#pragma once

#include <linux/usb/video.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/Request_Log.h"
#include "model/Serial_Flash.h"

namespace zelkora_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t le32(const std::vector<uint8_t>& d) {
    if (d.size() < 4) return 0xFFFFFFFFu;
    return d[0] | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

// One data transfer on 0x0F with the address last latched on 0x0E before it.
struct Piece_Frame {
    uint32_t address;
    uint8_t query;  // UVC_GET_CUR or UVC_SET_CUR
    uint16_t size;
    bool operator==(const Piece_Frame& o) const {
        return address == o.address && query == o.query && size == o.size;
    }
};

inline void PrintTo(const Piece_Frame& f, std::ostream* os) {
    char text[64];
    snprintf(text, sizeof text, "%s 0x%X x %u", f.query == UVC_SET_CUR ? "write" : "read", f.address, f.size);
    *os << text;
}

inline Piece_Frame Rd(uint32_t address, uint16_t size) { return {address, UVC_GET_CUR, size}; }
inline Piece_Frame Wr(uint32_t address, uint16_t size) { return {address, UVC_SET_CUR, size}; }

inline std::vector<Piece_Frame> piece_frames(const std::vector<vcam::Event>& events) {
    std::vector<Piece_Frame> out;
    uint32_t address = 0xFFFFFFFFu;
    for (const auto& e : events) {
        if (e.kind != vcam::Event_Kind::Xu_Query) continue;
        if (e.selector == 0x0E && e.query == UVC_SET_CUR) address = le32(e.data);
        if (e.selector == 0x0F && (e.query == UVC_GET_CUR || e.query == UVC_SET_CUR))
            out.push_back({address, e.query, e.size});
    }
    return out;
}

// Addresses sent to the sector-erase control.
inline std::vector<uint32_t> erase_addresses(const std::vector<vcam::Event>& events) {
    std::vector<uint32_t> out;
    for (const auto& e : events)
        if (e.kind == vcam::Event_Kind::Xu_Query && e.selector == 0x0D && e.query == UVC_SET_CUR)
            out.push_back(le32(e.data));
    return out;
}

// Requests on the piece controls 0x0D, 0x0E and 0x0F.
inline size_t piece_requests(const std::vector<vcam::Event>& events) {
    size_t n = 0;
    for (const auto& e : events)
        if (e.kind == vcam::Event_Kind::Xu_Query && e.selector >= 0x0D && e.selector <= 0x0F) ++n;
    return n;
}

// For every request on `selector` with `query`: the pauses the program made between it and
// the next extension-unit request, summed. The transport's 1 ms pause right before a single
// request belongs to that request and is not counted.
inline std::vector<uint64_t> pauses_after(const std::vector<vcam::Event>& events, uint8_t selector,
                                          uint8_t query) {
    constexpr uint64_t kTransportPause = 1000000u;
    std::vector<uint64_t> out;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind != vcam::Event_Kind::Xu_Query || e.selector != selector || e.query != query) continue;
        uint64_t sum = 0, last = 0;
        size_t j = i + 1;
        for (; j < events.size() && events[j].kind != vcam::Event_Kind::Xu_Query; ++j)
            if (events[j].kind == vcam::Event_Kind::Pause) sum += last = events[j].pause_ns;
        if (j < events.size() && last == kTransportPause) sum -= last;
        out.push_back(sum);
    }
    return out;
}

// A content in which every 4 KB piece differs from every other one and from erased flash.
inline void fill_pattern(vcam::Serial_Flash& flash, uint8_t variant = 0x3C) {
    auto& c = flash.content();
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<uint8_t>((i * 131u + (i >> 12) * 17u + variant) ^ (i >> 8));
}

inline Bytes slice(const vcam::Serial_Flash& flash, uint32_t address, size_t n) {
    return Bytes(flash.content().begin() + address, flash.content().begin() + address + n);
}

inline Bytes counting_bytes(size_t n, uint8_t start) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * 7 + (i >> 8));
    return b;
}

// Flash bytes that differ between two images, as [first, last] ranges.
inline std::vector<std::pair<uint32_t, uint32_t>> changed_ranges(const Bytes& before, const Bytes& after) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        if (!out.empty() && out.back().second + 1 == i)
            out.back().second = i;
        else
            out.push_back({i, i});
    }
    return out;
}

// Trace lines of one function in a log text ("...-<function>\r\n").
inline int trace_lines(const std::string& log, const std::string& function) {
    int n = 0;
    const std::string tail = ")-" + function + "\r\n";
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) ++n;
    return n;
}

}  // namespace zelkora_test
