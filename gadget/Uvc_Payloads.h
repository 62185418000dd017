// SPDX-License-Identifier: LicenseRef-zelkora
// Cuts one video frame into UVC payloads: a two-byte header each (frame id toggling per
// frame, end-of-frame on the last). Over bulk every payload is either the full transfer size
// or ends in a short packet, so that the host sees where each payload ends; an isochronous
// packet ends its payload by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelkora_gadget {

constexpr uint8_t kHeaderFid = 0x01, kHeaderEof = 0x02, kHeaderEoh = 0x80;
constexpr size_t kHeaderLength = 2;

// `frame_id` is 0 or 1; `max_payload` the negotiated dwMaxPayloadTransferSize;
// `packet_size` the endpoint's wMaxPacketSize, or 0 when the transport ends each payload
// itself (USB/IP hands every transfer back with its own length).
std::vector<std::vector<uint8_t>> payloads(const std::vector<uint8_t>& frame, uint8_t frame_id,
                                           uint32_t max_payload, uint16_t packet_size);

}  // namespace zelkora_gadget
