// SPDX-License-Identifier: LicenseRef-zelkora
// What a firmware image is, for which chips, and whether the update takes it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelkora_tool {

struct Image_Class {
    int32_t family = -1;      // FirmwareType's answer
    std::string family_name;  // "SPCA_2650", "" for none
    std::string kind;         // "chip-byte", "tagged", "signature", "unknown"
    uint32_t size = 0;
    uint32_t window = 0;  // flash window of the chips that take it, 0 when none does
    std::vector<std::string> chips;
    bool accepted = false;
    std::string reason;

    bool fits_chip(const std::string& chip) const;
    nlohmann::json to_json() const;
};

Image_Class classify(const std::vector<uint8_t>& image);

}  // namespace zelkora_tool
