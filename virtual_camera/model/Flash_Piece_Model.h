// SPDX-License-Identifier: LicenseRef-zelkora
// What the ISP does to its serial flash for the host's piece controls, with the command
// bytes last loaded into its command table; shared with other controls that move flash data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcam {

class Camera_Model;

// Command-table indices (selector 7) of the functions the ISP uses.
namespace cmd_index {
constexpr int kRead = 1;
constexpr int kWren = 4;
constexpr int kSectorErase = 6;
constexpr int kProgram = 9;
}  // namespace cmd_index

// {WREN}, {SectorErase, addr24}: the 4 KB sector holding `address` becomes 0xFF, if the
// loaded commands are the flash's and its status register does not protect it.
void isp_erase_sector(Camera_Model& model, uint32_t address);
// {WREN}, {Program, addr24, data} for each 256-byte page the bytes touch.
void isp_program(Camera_Model& model, uint32_t address, const uint8_t* data, size_t n);
// {Read, addr24}: the `n` bytes the flash clocks back (0xFF from a flash that does not
// know the loaded read command).
void isp_read(Camera_Model& model, uint32_t address, uint8_t* out, size_t n);

}  // namespace vcam
