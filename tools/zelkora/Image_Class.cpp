// What a firmware image is, for which chips, and whether the update takes it.
#include "Image_Class.h"

#include <algorithm>
#include <cstdio>

#include "camera_api/Camera_Update.h"

namespace zelkora_tool {

namespace {

struct Family_Row {
    int32_t family;  // a FirmwareType answer the update accepts
    const char* kind;
    uint32_t window;
    std::vector<std::string> chips;
};

// Which chips' downloads take each accepted family, and the flash window of those chips.
const std::vector<Family_Row> kAccepted = {
    {SPCA_2085, "chip-byte", 0x10000, {"SPCA2085", "SPCA2092"}},
    {SPCA_2088, "chip-byte", 0x10000, {"SPCA2281"}},
    {SPCA_2610, "chip-byte", 0x10000, {"SPCA2620"}},
    {SPCA_2650, "signature", 0x40000, {"SPCA2650", "SPCA2282"}},
    {SPCA_2650 + 0x100, "signature", 0x40000, {"SPCA2650", "SPCA2282"}},
};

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

bool Image_Class::fits_chip(const std::string& chip) const {
    return accepted && std::find(chips.begin(), chips.end(), chip) != chips.end();
}

nlohmann::json Image_Class::to_json() const {
    char family_text[16];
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
    if (c.family >= 0) c.family_name = family_name(c.family & 0xFF);
    std::vector<uint8_t> copy = image;  // FW_Support_Device takes a writable buffer
    bool acceptable = FW_Support_Device(copy.data(), c.size, 0, false) == 1;
    auto row = std::find_if(kAccepted.begin(), kAccepted.end(),
                            [&](const Family_Row& r) { return r.family == c.family; });
    if (c.family == -1) {
        c.kind = "unknown";
        c.reason = "no known image format";
    } else if ((c.family & 0xFF) == SPCA_2089) {
        c.kind = "tagged";
        c.reason = "tagged image: no chip's update takes it";
    } else if (row == kAccepted.end() || !acceptable) {
        c.kind = (c.family & 0xFF) == SPCA_2650 ? "signature" : "unknown";
        c.reason = "signature image whose marker word or size is no complete image";
    } else {
        c.kind = row->kind;
        c.window = row->window;
        c.chips = row->chips;
        if (c.size > c.window) {
            c.reason = std::to_string(c.size) + " bytes exceed the chips' flash window of " +
                       std::to_string(c.window) + " bytes";
        } else {
            c.accepted = true;
            std::string names;
            for (const auto& chip : c.chips) names += (names.empty() ? "" : ", ") + chip;
            c.reason = "accepted for " + names;
        }
    }
    return c;
}

}  // namespace zelkora_tool
