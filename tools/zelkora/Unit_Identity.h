// SPDX-License-Identifier: LicenseRef-zelkora
// Which camera a saved file belongs to: the unit's chip, flash part, serial and extended ID,
// and what differs between a file's record of them and a camera.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Camera_Session.h"

namespace zelkora_tool {

// {"chip", "flash_part", "serial", "exid"} of the camera; the extended ID in hexadecimal, read
// from the camera.
nlohmann::json unit_identity(const Camera& camera);

// What differs between the identity a file records and a camera's, one text per key
// ("serial: CAM42 in the file, CAM43 on the camera"); empty when they are the same unit.
// A file whose extended ID is blank (all 0x00 or all 0xFF) names no unit by it: the extended ID
// is then not compared.
// `also_exids`: extended IDs (hexadecimal) that count as the file's too, for a camera whose
// extended ID something else has written since the file was saved (an update's image).
std::vector<std::string> identity_differences(const nlohmann::json& saved, const nlohmann::json& camera,
                                              const std::vector<std::string>& also_exids = {});

}  // namespace zelkora_tool
