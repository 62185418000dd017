// What the virtual camera's customer passageways have received, for tests and tools to inspect.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/Chip_Model.h"

namespace vcam {

class Camera_Model;

namespace passageway_role {
// What the firmware does with the packets of one control.
enum Role : unsigned { I2c = 1, Uart = 2, Debug = 4, Command = 8, Customer = 16 };
}  // namespace passageway_role

// One control a family's firmware serves passageway packets on, and what it does with them.
struct Passageway_Endpoint {
    uint8_t unit;
    uint8_t selector;
    unsigned roles;  // passageway_role bits
};

// The endpoints of a family's firmware; none for a family without passageways.
std::vector<Passageway_Endpoint> passageway_endpoints(Chip_Family family);

// Shared by every passageway endpoint of one camera.
struct Passageway_State {
    // Application command channel: the command block of the last acknowledged exchange.
    std::array<uint8_t, 16> last_command_block{};
    int command_blocks = 0;    // exchanges acknowledged
    int refused_commands = 0;  // exchanges answered without acknowledgement
    // The I2C device behind the ISP: 256 byte registers at one 7-bit address.
    uint8_t i2c_address = 0x50;
    std::array<uint8_t, 256> i2c_registers{};
    // The last packet each kind of endpoint took (64 bytes each, empty before the first).
    std::vector<uint8_t> last_uart_packet;
    std::vector<uint8_t> last_customer_packet;
    int customer_packets = 0;
};

// The passageway state of a camera, null when its chip has no passageways.
Passageway_State* passageway_state(Camera_Model& model);

}  // namespace vcam
