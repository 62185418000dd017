// SPDX-License-Identifier: LicenseRef-zelkora
// The identity saved data records of the camera it was taken from (chip, flash part, USB serial
// number, extended ID), and the check that data goes back to that camera only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Camera_Session.h"

namespace zelkora_tool {

// The identity to save beside data read from `c`: its listing identity with the flash part,
// and `exid` (the camera's 16-byte extended ID) as "exid", 32 hexadecimal digits.
nlohmann::json saved_identity(const Camera& c, const std::vector<uint8_t>& exid);

// What differs between a saved identity and camera `c` whose extended ID is `exid`, one text per
// field ("serial CAM1, this camera CAM2"); a field the saved identity lacks or holds in a form
// it cannot have is a difference too. An extended ID that is all 0xFF or all 0x00 on the camera
// carries no identity (an update or an erase blanked it) and differs from nothing.
std::vector<std::string> identity_differences(const nlohmann::json& saved, const Camera& c,
                                              const std::vector<uint8_t>& exid);

// For a command that writes saved data to `c`: throws exit 1 naming every difference, with
// nothing written, unless `force`; returns the differences (for the note a forced write prints).
// `what` names the data in the message ("the backup").
std::vector<std::string> check_identity(const nlohmann::json& saved, const Camera& c, bool force,
                                        const std::string& operation, const std::string& what);

}  // namespace zelkora_tool
