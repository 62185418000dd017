// The chip families the virtual camera can be: identification bytes, register unit, frame
// length and serial-flash port of each. Every table of the model is keyed by the family's chip
// code, the one the library's detection stores and its profiles carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

namespace vcam {

class Camera_Model;

using Chip_Family = Extension_Unit_Base_Class::Chip_Enum;

enum class Flash_Port { None, Port_2650, Port_2281 };

struct Chip_Row {
    const char* name;       // the scenario's "chip"
    Chip_Family family;     // UNKNOW for a chip no family is
    uint8_t unit;           // unit of the register and flash controls
    uint8_t code;           // ISP register 0x20FF
    uint8_t id1;            // 0x2051
    uint8_t id2;            // 0x20D9
    uint16_t frame_length;  // length of the flash data control 0x0F
    Flash_Port port;        // serial-flash port in the ISP register space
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
