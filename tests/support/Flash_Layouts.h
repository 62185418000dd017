// SPDX-License-Identifier: LicenseRef-zelkora
// Where each chip family keeps what the maintenance side writes in its serial flash: the user
// pieces in index order, the extended ID's piece and offset, and the bytes a firmware download
// writes. One row per family of the list (Chip_Families.h), looked up with row_of.
#pragma once

#include <cstdint>
#include <vector>

namespace zelkora_test {

struct Flash_Layout {
    const char* chip;
    std::vector<uint16_t> user_pieces;  // piece number of user index 0, 1, ...
    uint16_t exid_piece;
    uint16_t exid_offset;
    uint32_t window;  // flash bytes the firmware download writes

    uint32_t exid_address() const { return exid_piece * 4096u + exid_offset; }
};

inline const Flash_Layout kFlashLayouts[] = {
    {"SPCA2620", {15, 14}, 13, 0xE00, 0x10000}, {"SPCA2650", {46, 45, 44}, 47, 0, 0x40000},
    {"SPCA2281", {13, 12}, 6, 0x316, 0x10000},  {"SPCA2085", {15, 14}, 13, 0xE00, 0x10000},
    {"SPCA2092", {15, 14}, 13, 0xE00, 0x10000}, {"SPCA2282", {46, 45, 44}, 47, 0, 0x40000},
};

}  // namespace zelkora_test
