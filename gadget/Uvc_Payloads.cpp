// SPDX-License-Identifier: LicenseRef-zelkora
// UVC payloads of one frame.
#include "Uvc_Payloads.h"

#include <algorithm>

namespace zelkora_gadget {

std::vector<std::vector<uint8_t>> payloads(const std::vector<uint8_t>& frame, uint8_t frame_id,
                                           uint32_t max_payload, uint16_t packet_size) {
    std::vector<std::vector<uint8_t>> out;
    const uint8_t fid = frame_id ? kHeaderFid : 0;
    const size_t room = max_payload - kHeaderLength;
    size_t at = 0;
    auto emit = [&](size_t n, bool last) {
        std::vector<uint8_t> p;
        p.reserve(kHeaderLength + n);
        p.push_back(static_cast<uint8_t>(kHeaderLength));
        p.push_back(static_cast<uint8_t>(kHeaderEoh | fid | (last ? kHeaderEof : 0)));
        p.insert(p.end(), frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n));
        at += n;
        out.push_back(std::move(p));
    };
    while (frame.size() - at > room) emit(room, false);
    const size_t rest = frame.size() - at;
    const size_t total = kHeaderLength + rest;
    // A payload shorter than the transfer size that fills whole packets would not end the
    // host's transfer: the next payload would run into it, header and all. Such a rest is
    // sent one byte short (ending in a short packet), and that byte closes the frame alone.
    if (packet_size != 0 && total != max_payload && total % packet_size == 0) {
        emit(rest - 1, false);
        emit(1, true);
    } else {
        emit(rest, true);
    }
    return out;
}

}  // namespace zelkora_gadget
