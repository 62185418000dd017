// SPDX-License-Identifier: LicenseRef-zelkora
// The metadata node's record of a frame: struct uvc_meta_buf with the frame's payload header.
#include "driver/Metadata_Format.h"

namespace vcam {

namespace {

// The record of struct uvc_meta_buf: 64-bit system time, 16-bit USB frame number, the
// header's length and flags, then the payload header itself (2 bytes: length, end of frame).
constexpr size_t kMetaRecordHead = 12;

}  // namespace

std::vector<uint8_t> metadata_record(uint64_t stamp_ns, uint32_t sequence) {
    // The time of the payload, the USB frame number (11 bits), then the payload header (its
    // length, its flags with the frame id toggling per frame).
    std::vector<uint8_t> record(kMetaRecordHead + 2, 0);
    for (int i = 0; i < 8; ++i) record[i] = static_cast<uint8_t>(stamp_ns >> (8 * i));
    record[8] = static_cast<uint8_t>(sequence);
    record[9] = static_cast<uint8_t>((sequence >> 8) & 0x07);
    record[10] = 2;
    record[11] = static_cast<uint8_t>(0x82 | (sequence & 1));
    record[12] = 2;
    record[13] = record[11];
    return record;
}

}  // namespace vcam
