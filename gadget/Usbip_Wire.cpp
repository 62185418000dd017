// SPDX-License-Identifier: LicenseRef-zelkora
// USB/IP words of the gadget camera's answers.
#include "Usbip_Wire.h"

#include <cstring>

namespace zelkora_gadget {

// Translates between the big-endian bytes on the USB/IP link and host values: a submit's
// descriptors become Iso_Packet entries, and a filled Iso_Transfer becomes one contiguous reply.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Overwrites in place and never grows the vector, so `b` must already hold `at` + 4 bytes.
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// `bytes` must hold `count` * 16 bytes; the descriptors' last two words are ignored, so `actual`
// stays 0.
std::vector<Iso_Packet> iso_descriptors(const uint8_t* bytes, size_t count) {
    std::vector<Iso_Packet> packets(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = bytes + i * kUsbipIsoDescriptor;
        packets[i].offset = be32(d);
        packets[i].length = be32(d + 4);
    }
    return packets;
}

std::vector<uint8_t> iso_ret_submit(const Iso_Transfer& transfer) {
    const size_t data = transfer.data.size();
    // The zero fill supplies every status and the error count. Two packets holding 1000 bytes
    // together give 48 + 1000 + 32 = 1080.
    std::vector<uint8_t> reply(kUsbipHeader + data + transfer.packets.size() * kUsbipIsoDescriptor, 0);
    put_be32(reply, 0, kUsbipRetSubmit);
    put_be32(reply, kUsbipSeqnum, transfer.seqnum);
    put_be32(reply, kUsbipLength, static_cast<uint32_t>(data));
    put_be32(reply, kUsbipStartFrame, transfer.start_frame);
    put_be32(reply, kUsbipPackets, static_cast<uint32_t>(transfer.packets.size()));
    if (data > 0) memcpy(reply.data() + kUsbipHeader, transfer.data.data(), data);
    size_t at = kUsbipHeader + data;
    // Unfilled packets still get a descriptor, with `actual` 0, to match the header's packet
    // count.
    for (const Iso_Packet& p : transfer.packets) {
        put_be32(reply, at, p.offset);
        put_be32(reply, at + 4, p.length);
        put_be32(reply, at + 8, p.actual);
        at += kUsbipIsoDescriptor;  // status 0
    }
    return reply;
}

}  // namespace zelkora_gadget
