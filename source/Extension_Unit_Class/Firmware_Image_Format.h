// SPDX-License-Identifier: LicenseRef-zelkora
// Firmware image formats: the marks that show which chips an image is made for, where they lie,
// and the flash window those chips download it into. The download, the update, the special
// operations and the zelkora tool all read this one table (the tool builds from this header).
#ifndef ZELKORA_FIRMWARE_IMAGE_FORMAT_H
#define ZELKORA_FIRMWARE_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Extension_Unit_Class/ISP_Type.h"

namespace zelkora {
namespace image {

enum class Kind {
    Chip_Byte,  // kChipByteMark at byte 0, the chip byte at byte 1
    Tag,        // kTag at kTagAt; complete with kTagEnd at kTagEndAt
    Signature,  // one of kSignatures at kSignatureAt; complete with a marker word at kMarkerAt
};

constexpr uint8_t kChipByteMark = 0x89;

constexpr uint32_t kTagAt = 0x2000;
constexpr uint8_t kTag[] = {0x4B, 0x55, 0x4E};  // "KUN"
constexpr uint32_t kTagEndAt = 0xFFFE;
constexpr uint8_t kTagEnd[] = {0x10, 0xEF};

constexpr uint32_t kSignatureAt = 0x100;
constexpr uint8_t kSignatures[][2] = {{0x43, 0x59}, {0x95, 0x27}};

// FirmwareType's answer is a family number, or one with these added (its low byte stays the family).
constexpr int32_t kPartial = 0x100;    // an image of the family, flagged
constexpr int32_t kUnusable = 0xFF00;  // not an image of the family

constexpr std::size_t kMostChips = 2;

struct Format {
    Kind kind;
    int32_t family;      // FirmwareType's number for an image of this format
    uint8_t chip_byte;   // chip-byte images: byte 1
    uint32_t window;     // flash bytes its chips download into, the largest image; 0: no chip takes it
    bool takes_partial;  // the update also takes the family's flagged images (family + kPartial)
    const char* chips[kMostChips];  // the chips whose download takes it; null after the last
};

// clang-format off
inline constexpr Format kChipByte2085  = {Kind::Chip_Byte, SPCA_2085, 0x17, 0x10000, false, {"SPCA2085", "SPCA2092"}};
inline constexpr Format kChipByte2088  = {Kind::Chip_Byte, SPCA_2088, 0x16, 0x10000, false, {"SPCA2281"}};
inline constexpr Format kChipByte2610  = {Kind::Chip_Byte, SPCA_2610, 0x26, 0x10000, false, {"SPCA2620"}};
inline constexpr Format kTag2089       = {Kind::Tag,       SPCA_2089, 0,    0,       false, {}};
inline constexpr Format kSignature2650 = {Kind::Signature, SPCA_2650, 0,    0x40000, true,  {"SPCA2650", "SPCA2282"}};
// clang-format on

inline constexpr const Format* kFormats[] = {&kChipByte2085, &kChipByte2088, &kChipByte2610, &kTag2089,
                                             &kSignature2650};

// The format of a FirmwareType answer, flagged or not; null for -1 and unknown families.
constexpr const Format* format_of(int32_t type) {
    if (type < 0) return nullptr;
    for (const Format* format : kFormats)
        if ((type & 0xFF) == format->family) return format;
    return nullptr;
}

// The format whose chips take an image of this FirmwareType answer; null when no chip's update
// takes it (whatever the image's size: the window is the caller's test).
constexpr const Format* format_taking(int32_t type) {
    const Format* format = format_of(type);
    if (format == nullptr || format->window == 0) return nullptr;
    if (type == format->family || (format->takes_partial && type == format->family + kPartial)) return format;
    return nullptr;
}

// The format a chip's download takes, by the chip's name; null for a chip no format names.
constexpr const Format* format_for_chip(std::string_view chip) {
    for (const Format* format : kFormats)
        for (const char* name : format->chips)
            if (name != nullptr && chip == name) return format;
    return nullptr;
}

// No chip takes an image larger than this.
constexpr uint32_t largest_window() {
    uint32_t largest = 0;
    for (const Format* format : kFormats)
        if (format->window > largest) largest = format->window;
    return largest;
}

// Every chip's flash holds at least this much.
constexpr uint32_t smallest_window() {
    uint32_t smallest = largest_window();
    for (const Format* format : kFormats)
        if (format->window != 0 && format->window < smallest) smallest = format->window;
    return smallest;
}

}  // namespace image
}  // namespace zelkora

#endif
