// SPDX-License-Identifier: LicenseRef-zelkora
// What the virtual camera's customer passageways have received, for tests and tools to inspect.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vcam {

class Camera_Model;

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
