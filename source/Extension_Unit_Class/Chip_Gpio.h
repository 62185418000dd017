// SPDX-License-Identifier: LicenseRef-zelkora
// A chip family's GPIO lines: which line numbers name which register bits.
#ifndef ZELKORA_CHIP_GPIO_H
#define ZELKORA_CHIP_GPIO_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Extension_Unit_Class/GPIO_Control.h"

// Line numbers: [first, last] select table[number - first]; numbers in no range have no line.
struct Gpio_Line_Range {
    uint32_t first;
    uint32_t last;
    const GPIO_CONTROL* table;
    bool same_line;  // every number of the range names table[0]
};

struct Gpio_Lines {
    std::vector<Gpio_Line_Range> ranges;
};

#endif
