// SPDX-License-Identifier: LicenseRef-zelkora
// The extension-unit holder of one camera: its two channels and the detected chip.
#ifndef ZELKORA_EXTENSION_UNIT_BASE_CLASS_H
#define ZELKORA_EXTENSION_UNIT_BASE_CLASS_H

#include <cstdint>

#include "Extension_Unit/ext_unit.h"
#include "zelkora_export.h"

class Extension_Unit_Base_Protocol;

class ZELKORA_API Extension_Unit_Base_Class {
public:
    enum Chip_Enum : uint32_t {
        UNKNOW = 0,
        SPCA2620 = 256,
        SPCA2281 = 257,
        SPCA2085 = 258,
        SPCA2092 = 259,
        SPCA2089 = 260,
        SPCA2650 = 261,
        SPCA2282 = 262,
        SOC_Diviz_M5S = 512,
    };
    enum FW_Enum : uint32_t {
        UNDefine = 0,
        TaiWan_ROM = 1,
        TaiWan_FW = 2,
        KROV_GUID = 128,
        KROV_SOC = 256,
    };

    explicit Extension_Unit_Base_Class(int32_t fd);
    virtual void init();
    virtual int32_t initControl();
    virtual uint32_t Get_Pair_Chip();
    // Leaves the descriptor open: the holder never owns it.
    virtual ~Extension_Unit_Base_Class();

    ExtUnit EXT_UNIT1;  // unit 3
    ExtUnit EXT_UNIT2;  // unit 4
    uint32_t ChipType = UNKNOW;
    uint32_t FrameWorkVersion = UNDefine;
    int32_t dev_fd = 0;
};

// The factory: a protocol object for the camera behind `fd`, or null when no chip answers.
// The caller owns the object (destroy it with Delete_Extension_Unit); `fd` stays the caller's.
extern "C" ZELKORA_API Extension_Unit_Base_Protocol* Get_Extension_Unit(int32_t fd);

// The factory's class choice: the chip protocol for `pextunit->ChipType`, which takes the
// holder over; for a chip without a class the holder is destroyed and the fallback
// Extension_Unit_UNKNOW_Protocol (no holder) is returned.
ZELKORA_API Extension_Unit_Base_Protocol* Make_Chip_Protocol(Extension_Unit_Base_Class* pextunit);

#endif
