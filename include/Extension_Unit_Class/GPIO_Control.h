// SPDX-License-Identifier: LicenseRef-zelkora
// ISP register bits that make up the GPIO lines, and the line tables.
#ifndef ZELKORA_GPIO_CONTROL_H
#define ZELKORA_GPIO_CONTROL_H

#include <cstdint>
#include "zelkora_export.h"

struct Reg_Bits_Des {
    uint16_t Reg_Addr;   // 0 = no register
    uint8_t Bits_index;  // 0..7
    uint8_t Vail;        // pull-down: level input init gives the bit, 0xFF = no pull-down control
};

struct GPIO_CONTROL {
    Reg_Bits_Des Output_Enable;
    Reg_Bits_Des Output_Value;
    Reg_Bits_Des Input_Value;
    Reg_Bits_Des Pull_down;
};

extern ZELKORA_API const GPIO_CONTROL sGPIO_ID[12];
extern ZELKORA_API const GPIO_CONTROL sCGPIO_ID[2];
extern ZELKORA_API const GPIO_CONTROL sHighdrvi;

#endif
