// SPDX-License-Identifier: LicenseRef-zelkora
// A chip family's flash register sequences: the port frames its Read_Flash_Reg and
// Write_Flash_Reg send, chosen by the identified flash type.
#ifndef ZELKORA_CHIP_FLASH_REG_H
#define ZELKORA_CHIP_FLASH_REG_H

#include <cstdint>
#include <optional>
#include <vector>

#include "Flash_Port_Frames.h"

constexpr uint32_t kAnyFlashType = 0xFFFFFFFFu;

// The bit of one Serial_Flash_Type in Flash_Type_Frames::types.
constexpr uint32_t Flash_Type_Bit(uint32_t type) { return 1u << type; }

// The frames sent for the flash types in `types` (one bit per Serial_Flash_Type).
struct Flash_Type_Frames {
    uint32_t types;
    std::vector<zelkora::port::Port_Frame> frames;
};

struct Flash_Reg_Sequence {
    bool traced;  // a trace line before and after
    std::vector<Flash_Type_Frames> by_type;
};

// None: the operation sends nothing and returns 0.
struct Flash_Reg_Sequences {
    std::optional<Flash_Reg_Sequence> read;
    std::optional<Flash_Reg_Sequence> write;
};

#endif
