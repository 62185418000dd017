// The chip families the virtual camera can be: identification bytes, register unit, frame
// length and serial-flash port of each.
#pragma once

#include <cstdint>
#include <string>

namespace vcam {

class Camera_Model;

enum class Flash_Port { None, Port_2650, Port_2281 };

struct Chip_Row {
    const char* name;
    uint8_t unit;           // unit of the register and flash controls
    uint8_t code;           // ISP register 0x20FF
    uint8_t id1;            // 0x2051
    uint8_t id2;            // 0x20D9
    uint16_t frame_length;  // length of the flash data control 0x0F
    Flash_Port port;        // serial-flash port in the ISP register space
};

// The row of a chip name, null for an unknown name.
const Chip_Row* find_chip_row(const std::string& name);
// The row of the camera's chip (install_chip has checked the name).
const Chip_Row& chip_row(const Camera_Model& model);
// Frame length of the camera: its chip's, or the scenario's "frame_length".
uint16_t frame_length(const Camera_Model& model);

}  // namespace vcam
