// SPDX-License-Identifier: LicenseRef-zelkora
// Isochronous transfers of the gadget camera's stream, filled packet by packet.
#include "Iso_Transfers.h"

#include <algorithm>

#include "Uvc_Payloads.h"

namespace zelkora_gadget {

namespace {

size_t header_length(const std::vector<uint8_t>& payload) {
    return payload.empty() ? 0 : std::min<size_t>(payload[0], payload.size());
}

}  // namespace

std::vector<uint8_t> next_packet(const std::vector<uint8_t>& payload, size_t& at, size_t room) {
    const size_t header = header_length(payload);
    if (room < header || header < kHeaderLength) return {};
    const size_t from = std::max(at, header);
    const size_t n = std::min(room - header, payload.size() - from);
    std::vector<uint8_t> packet;
    packet.reserve(header + n);
    packet.insert(packet.end(), payload.begin(), payload.begin() + static_cast<long>(header));
    packet.insert(packet.end(), payload.begin() + static_cast<long>(from),
                  payload.begin() + static_cast<long>(from + n));
    at = from + n;
    if (at != payload.size()) packet[1] = static_cast<uint8_t>(packet[1] & ~kHeaderEof);
    return packet;
}

bool payload_sent(const std::vector<uint8_t>& payload, size_t at) { return at > 0 && at >= payload.size(); }

void Iso_Transfers::queue(uint32_t seqnum, std::vector<Iso_Packet> packets) {
    Iso_Transfer t;
    t.seqnum = seqnum;
    // Frame numbers of a high-speed bus count frames of eight microframes, in 11 bits.
    t.start_frame = (microframe_ / 8) & 0x7FFu;
    microframe_ += static_cast<uint32_t>(packets.size());
    for (Iso_Packet& p : packets) p.actual = 0;
    t.packets = std::move(packets);
    queue_.push_back(std::move(t));
}

bool Iso_Transfers::cancel(uint32_t seqnum) {
    auto it =
        std::find_if(queue_.begin(), queue_.end(), [&](const Iso_Transfer& t) { return t.seqnum == seqnum; });
    if (it == queue_.end()) return false;
    queue_.erase(it);
    return true;
}

bool Iso_Transfers::put(const std::vector<uint8_t>& payload, size_t& at, std::vector<Iso_Transfer>& done) {
    const bool ends_frame = payload.size() >= kHeaderLength && (payload[1] & kHeaderEof) != 0;
    while (!queue_.empty()) {
        Iso_Transfer& t = queue_.front();
        bool sent = false;
        while (t.used < t.packets.size() && !sent) {
            Iso_Packet& p = t.packets[t.used++];
            std::vector<uint8_t> packet = next_packet(payload, at, p.length);
            p.actual = static_cast<uint32_t>(packet.size());
            t.data.insert(t.data.end(), packet.begin(), packet.end());
            sent = payload_sent(payload, at);
        }
        // The host gets a transfer back when its packets are used up, or at a frame's end:
        // the microframes after it would carry nothing.
        if (t.used == t.packets.size() || (sent && ends_frame)) {
            done.push_back(std::move(t));
            queue_.pop_front();
        }
        if (sent) return true;
    }
    return false;
}

}  // namespace zelkora_gadget
