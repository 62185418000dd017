// SPDX-License-Identifier: LicenseRef-zelkora
// The isochronous IN transfers the host has queued on the streaming endpoint, and the video
// payloads put into their packets: every packet carries a UVC payload of its own (header
// first), as a camera sends one payload a microframe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zelkora_gadget {

// One packet of a transfer: where the host's buffer holds it, its room, what was put in.
struct Iso_Packet {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actual = 0;
};

struct Iso_Transfer {
    uint32_t seqnum = 0;
    uint32_t start_frame = 0;  // the (micro)frame number of its first packet
    std::vector<Iso_Packet> packets;
    std::vector<uint8_t> data;  // what the packets hold, back to back
    size_t used = 0;            // packets given something so far
};

// Cuts the next packet of at most `room` bytes from a UVC payload: the payload's header, then
// as much of its data from `at` on as fits (`at` 0: nothing of the payload sent yet). `at`
// moves past what was taken. The end-of-frame bit stays only on the packet that takes the
// payload's last byte. Empty when `room` cannot hold the header.
std::vector<uint8_t> next_packet(const std::vector<uint8_t>& payload, size_t& at, size_t room);

// True once `at` has passed the whole payload (its header at least).
bool payload_sent(const std::vector<uint8_t>& payload, size_t at);

class Iso_Transfers {
public:
    // A transfer the host submitted; its packets' offsets and lengths are the host's.
    void queue(uint32_t seqnum, std::vector<Iso_Packet> packets);
    bool empty() const { return queue_.empty(); }
    // Takes a queued transfer away unanswered; false when it is not queued.
    bool cancel(uint32_t seqnum);
    void clear() { queue_.clear(); }

    // Puts the payload (from `at`, see next_packet) into the next packets of the queued
    // transfers. A transfer whose packets are all used, or whose last packet ended a frame,
    // is complete: it leaves the queue for `done`, its remaining packets empty (the idle
    // microframes). Returns true once the payload is placed whole, false when the queued
    // transfers ran out first (`at` says how far it got).
    bool put(const std::vector<uint8_t>& payload, size_t& at, std::vector<Iso_Transfer>& done);

private:
    std::deque<Iso_Transfer> queue_;
    uint32_t microframe_ = 0;
};

}  // namespace zelkora_gadget
