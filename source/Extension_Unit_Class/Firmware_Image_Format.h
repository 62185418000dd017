// Firmware image formats: the marks that show which chips an image is made for, where they lie,
// and the flash window those chips download it into. The download, the update and the special
// operations all read this one table.
#ifndef ZELKORA_FIRMWARE_IMAGE_FORMAT_H
#define ZELKORA_FIRMWARE_IMAGE_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "camera_api/Camera_Update.h"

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

struct Format {
    Kind kind;
    int32_t family;      // FirmwareType's number for an image of this format
    uint8_t chip_byte;   // chip-byte images: byte 1
    uint32_t window;     // flash bytes its chips download into, the largest image; 0: no chip takes it
    bool takes_partial;  // the update also takes the family's flagged images (family + 0x100)
};

inline constexpr Format kChipByte2085 = {Kind::Chip_Byte, SPCA_2085, 0x17, 0x10000, false};  // SPCA2085, SPCA2092
inline constexpr Format kChipByte2088 = {Kind::Chip_Byte, SPCA_2088, 0x16, 0x10000, false};  // SPCA2281
inline constexpr Format kChipByte2610 = {Kind::Chip_Byte, SPCA_2610, 0x26, 0x10000, false};  // SPCA2620
inline constexpr Format kTag2089 = {Kind::Tag, SPCA_2089, 0, 0, false};
inline constexpr Format kSignature2650 = {Kind::Signature, SPCA_2650, 0, 0x40000, true};  // SPCA2650, SPCA2282

inline constexpr const Format* kFormats[] = {&kChipByte2085, &kChipByte2088, &kChipByte2610, &kTag2089,
                                             &kSignature2650};

// No chip takes an image larger than this.
constexpr uint32_t largest_window() {
    uint32_t largest = 0;
    for (const Format* format : kFormats)
        if (format->window > largest) largest = format->window;
    return largest;
}

}  // namespace image
}  // namespace zelkora

#endif
