// How each chip family of the virtual camera restarts and enters its ROM loader.
#pragma once

#include "model/Chip_Model.h"

namespace vcam {

// What 0x20D8 <- 0x5A does.
enum class Loader_Entry {
    None,      // the register means nothing to this chip
    Restart,   // the chip restarts into its ROM loader, off USB and back
    In_Place,  // the loader takes over without leaving the bus
};

struct Restart_Row {
    Chip_Family family;
    bool register_sequence;  // 0x2030..0x2033 = FF 00 00 02, then 0x2034 <- 0x01 restarts
    bool restart_register;   // 0x20D8 <- 0xA5 restarts
    Loader_Entry loader;     // 0x20D8 <- 0x5A
};

// The restart of a family; null for a chip that has none (it ignores the registers).
const Restart_Row* restart_row(Chip_Family family);

}  // namespace vcam
