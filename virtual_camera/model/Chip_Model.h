// SPDX-License-Identifier: LicenseRef-zelkora
// The chips the virtual camera can be, one row each: identification bytes, register unit, frame
// length, serial-flash port, restart and the firmware's passageway controls. A row names its
// family by the chip code the library's detection stores and its profiles carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

namespace vcam {

class Camera_Model;

using Chip_Family = Extension_Unit_Base_Class::Chip_Enum;

enum class Flash_Port { None, Port_2650, Port_2281 };

// What 0x20D8 <- 0x5A does.
enum class Loader_Entry {
    None,      // the register means nothing to this chip
    Restart,   // the chip restarts into its ROM loader, off USB and back
    In_Place,  // the loader takes over without leaving the bus
};

struct Chip_Restart {
    bool register_sequence;  // 0x2030..0x2033 = FF 00 00 02, then 0x2034 <- 0x01 restarts
    bool restart_register;   // 0x20D8 <- 0xA5 restarts
    Loader_Entry loader;     // 0x20D8 <- 0x5A
};

namespace passageway_role {
// What the firmware does with the packets of one control.
enum Role : unsigned { I2c = 1, Uart = 2, Debug = 4, Command = 8, Customer = 16 };
}  // namespace passageway_role

// One control the firmware serves passageway packets on; roles 0 ends the list.
struct Passageway_Endpoint {
    uint8_t unit;
    uint8_t selector;
    unsigned roles;  // passageway_role bits
};
constexpr size_t kMaxEndpoints = 4;

struct Chip_Row {
    const char* name;       // the scenario's "chip"
    Chip_Family family;     // UNKNOW for a chip no family is
    uint8_t unit;           // unit of the register and flash controls
    uint8_t code;           // ISP register 0x20FF
    uint8_t id1;            // 0x2051
    uint8_t id2;            // 0x20D9
    uint16_t frame_length;  // length of the flash data control 0x0F
    Flash_Port port;        // serial-flash port in the ISP register space
    Chip_Restart restart;
    Passageway_Endpoint endpoints[kMaxEndpoints];  // which controls carry which functions
};

// Every chip the model can be.
struct Chip_Rows {
    const Chip_Row* first;
    size_t count;
    const Chip_Row* begin() const { return first; }
    const Chip_Row* end() const { return first + count; }
};
Chip_Rows chip_rows();

// The row of a chip name, null for an unknown name.
const Chip_Row* find_chip_row(const std::string& name);
// The row of the camera's chip (install_chip has checked the name).
const Chip_Row& chip_row(const Camera_Model& model);
// Frame length of the camera: its chip's, or the scenario's "frame_length".
uint16_t frame_length(const Camera_Model& model);

}  // namespace vcam
