// SPDX-License-Identifier: LicenseRef-zelkora
// What a firmware image is, for which chips, and whether the update takes it.
#include "Image_Class.h"

#include <algorithm>
#include <cstdio>

#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "camera_api/Camera_Update.h"

namespace zelkora_tool {

namespace {

namespace image_format = zelkora::image;

const char* kind_name(image_format::Kind kind) {
    switch (kind) {
        case image_format::Kind::Chip_Byte:
            return "chip-byte";
        case image_format::Kind::Tag:
            return "tagged";
        case image_format::Kind::Signature:
            return "signature";
    }
    return "unknown";
}

// Expects only the low byte of a family. A value that is not in the table gives an empty string,
// not an error.
const char* family_name(int32_t low) {
    static const std::vector<std::pair<int32_t, const char*>> names = {
        {SPCA_UNKNOWNIC, "SPCA_UNKNOWNIC"}, {SPCA_AllIC, "SPCA_AllIC"}, {SPCA_2000BC, "SPCA_2000BC"},
        {SPCA_2000D, "SPCA_2000D"},         {SPCA_2080, "SPCA_2080"},   {SPCA_2088, "SPCA_2088"},
        {SPCA_2082, "SPCA_2082"},           {SPCA_2085, "SPCA_2085"},   {SPCA_2089, "SPCA_2089"},
        {SPCA_2610, "SPCA_2610"},           {SPCA_2650, "SPCA_2650"},   {SPCA_2720, "SPCA_2720"},
        {SPCA_2110, "SPCA_2110"},           {SPCA_2120, "SPCA_2120"},   {SPCA_2282, "SPCA_2282"},
    };
    for (const auto& [value, name] : names)
        if (value == low) return name;
    return "";
}

}  // namespace

// Both tests are needed: classify also fills the chip list for an image that was refused, so a
// match in the list alone does not mean the update takes it.
bool Image_Class::fits_chip(const std::string& chip) const {
    return accepted && std::find(chips.begin(), chips.end(), chip) != chips.end();
}

nlohmann::json Image_Class::to_json() const {
    char family_text[16];
    // A negative family would print here as a large unsigned number, such as 0xFFFFFFFF for -1, so
    // the JSON below uses "-1" in its place.
    snprintf(family_text, sizeof(family_text), "0x%X", static_cast<unsigned>(family));
    return {{"family", family},
            {"family_hex", family < 0 ? "-1" : family_text},
            {"family_name", family_name},
            {"kind", kind},
            {"size", size},
            {"window", window},
            {"chips", chips},
            {"accepted", accepted},
            {"reason", reason}};
}

Image_Class classify(const std::vector<uint8_t>& image) {
    Image_Class c;
    c.size = static_cast<uint32_t>(image.size());
    c.family = FirmwareType(image.data(), c.size);
    // The name depends on the low byte alone, so families that differ only in higher bits share
    // it. A negative family keeps the empty name.
    if (c.family >= 0) c.family_name = family_name(c.family & 0xFF);
    std::vector<uint8_t> copy = image;  // FW_Support_Device takes a writable buffer
    c.accepted = FW_Support_Device(copy.data(), c.size, 0, false) == 1;
    // The two lookups answer different questions: format tells what the image is, taking tells
    // which chips' update takes it. taking can be null for a known format.
    const image_format::Format* format = image_format::format_of(c.family);
    const image_format::Format* taking = image_format::format_taking(c.family);
    // Returning here leaves window at 0 and chips empty, which is how the record says that no chip
    // takes the image.
    if (format == nullptr) {
        c.kind = "unknown";
        c.reason = "no known image format";
        return c;
    }
    c.kind = kind_name(format->kind);
    if (format->window == 0) {
        c.reason = "tagged image: no chip's update takes it";
    } else if (taking == nullptr) {
        c.reason = "signature image whose marker word or size is no complete image";
    } else {
        // Window and chips are set before the verdict is looked at, so a refused image still shows
        // which chips it was meant for and the limit it was held to.
        c.window = taking->window;
        // The chips array can hold null entries, which are skipped.
        for (const char* chip : taking->chips)
            if (chip != nullptr) c.chips.push_back(chip);
        if (c.accepted) {
            std::string names;
            for (const auto& chip : c.chips) names += (names.empty() ? "" : ", ") + chip;
            c.reason = "accepted for " + names;
        } else {
            c.reason = std::to_string(c.size) + " bytes exceed the chips' flash window of " +
                       std::to_string(c.window) + " bytes";
        }
    }
    return c;
}

}  // namespace zelkora_tool
