// SPDX-License-Identifier: LicenseRef-zelkora
// The USB/IP protocol's words as vhci_hcd sends and takes them: 48-byte headers of big-endian
// words, and for isochronous transfers one 16-byte descriptor a packet after the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Iso_Transfers.h"

namespace zelkora_gadget {

constexpr uint32_t kUsbipCmdSubmit = 1, kUsbipCmdUnlink = 2, kUsbipRetSubmit = 3, kUsbipRetUnlink = 4;
constexpr size_t kUsbipHeader = 48;
constexpr size_t kUsbipIsoDescriptor = 16;  // offset, length, actual_length, status
// Offsets in a header: the basic words, then those of a submit or of its answer.
constexpr size_t kUsbipSeqnum = 4, kUsbipDirection = 12, kUsbipEndpoint = 16, kUsbipStatus = 20,
                 kUsbipLength = 24, kUsbipStartFrame = 28, kUsbipPackets = 32, kUsbipErrorCount = 36,
                 kUsbipSetup = 40;

uint32_t be32(const uint8_t* p);
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// The packets of an isochronous submit from its `count` descriptors.
std::vector<Iso_Packet> iso_descriptors(const uint8_t* bytes, size_t count);

// The answer to an isochronous IN submit: its header (status 0, the packets' data length,
// start frame, packet count, no errors), the packets' data back to back, and a descriptor a
// packet with its place in the host's buffer and what it holds. vhci_hcd moves each packet's
// data to its offset.
std::vector<uint8_t> iso_ret_submit(const Iso_Transfer& transfer);

}  // namespace zelkora_gadget
