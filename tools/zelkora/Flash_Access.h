// SPDX-License-Identifier: LicenseRef-zelkora
// Flash pieces and the extended ID of one camera, each write verified by reading it back.
#pragma once

#include <cstdint>
#include <vector>

#include "Camera_Session.h"

namespace zelkora_tool {

constexpr size_t kPieceSize = 4096;
constexpr size_t kExidSize = 16;

// User pieces the camera's chip offers: the indices below the first the library refuses.
unsigned user_piece_count(const Camera& c);
std::vector<uint8_t> read_user_piece(const Camera& c, unsigned index);
void write_user_piece(const Camera& c, unsigned index, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_exid(const Camera& c);
void write_exid(const Camera& c, const std::vector<uint8_t>& data);
// Whole 4 KB pieces of the flash by piece number (piece p holds bytes p*4096 ...).
std::vector<uint8_t> read_flash_piece(const Camera& c, unsigned piece);
// The first `bytes` of the flash (whole pieces), the flash prepared once for all of them.
std::vector<uint8_t> read_flash_window(const Camera& c, uint32_t bytes);
// The flash window of the camera's chip: where its firmware, user pieces and extended ID live.
uint32_t flash_window(const Camera& c);

}  // namespace zelkora_tool
