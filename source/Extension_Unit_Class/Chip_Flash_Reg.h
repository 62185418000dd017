// A chip family's flash register sequences: the port frames its Read_Flash_Reg and
// Write_Flash_Reg send, chosen by the identified flash type.
#ifndef ZELKORA_CHIP_FLASH_REG_H
#define ZELKORA_CHIP_FLASH_REG_H

#include <cstdint>
#include <vector>

#include "Flash_Port_Frames.h"

constexpr uint32_t kAnyFlashType = 0xFFFFFFFFu;

// The frames sent for the flash types in `types` (one bit per Serial_Flash_Type).
struct Flash_Type_Frames {
    uint32_t types;
    std::vector<zelkora::port::Port_Frame> frames;
};

struct Flash_Reg_Sequence {
    bool traced;  // a trace line before and after
    std::vector<Flash_Type_Frames> by_type;
};

// Null: the operation sends nothing and returns 0.
struct Flash_Reg_Sequences {
    const Flash_Reg_Sequence* read;
    const Flash_Reg_Sequence* write;
};

extern const Flash_Reg_Sequences kFlashReg2650;
extern const Flash_Reg_Sequences kFlashReg2281;
extern const Flash_Reg_Sequences kFlashReg2085;
extern const Flash_Reg_Sequences kFlashRegNone;  // SPCA2620

#endif
