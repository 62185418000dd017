// SPDX-License-Identifier: LicenseRef-zelkora
// Firmware image classification (FirmwareType) and the update's acceptance test (FW_Support_Device).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera_api/Camera_Update.h"

namespace {

// Builds firmware images from zeros and a few patched bytes, and checks which type number
// FirmwareType gives them and whether FW_Support_Device accepts them. One table drives both the
// classification test and the check of the low bytes; each row states size, patches, type and
// acceptance. Classification and acceptance are separate: an image can have a known type and still
// be refused for its size. The remaining tests cover a null image, the device id and the enum
// values.
struct Patch {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

// A zero-filled image of `size` bytes with the given bytes put in (those beyond the size are
// left out, so an image can end in the middle of a field).
std::vector<uint8_t> image(uint32_t size, const std::vector<Patch>& patches) {
    std::vector<uint8_t> data(size, 0);
    // Patches are applied in order, so a later one wins where two overlap. With size 0x2002, a
    // three-byte patch at 0x2000 keeps its first two bytes and loses the third.
    for (const auto& p : patches)
        for (size_t i = 0; i < p.bytes.size(); ++i)
            if (p.offset + i < size) data[p.offset + i] = p.bytes[i];
    return data;
}

const Patch kKun{0x2000, {0x4B, 0x55, 0x4E}};
// These are the last two bytes of a 0x10000-byte image. At size 0xFFFF the second one is cut off,
// and the type changes from 108 to 0x16C.
const Patch kKunEnd{0xFFFE, {0x10, 0xEF}};
const Patch kSig4359{0x100, {0x43, 0x59}};
const Patch kSig9527{0x100, {0x95, 0x27}};
// The three markers share their last two bytes and differ in the first two, so those decide the
// result when the size is the same.
const Patch kMarkerAA55{0x30000, {0x55, 0xAA, 0x33, 0xCC}};
const Patch kMarker0201{0x30000, {0x01, 0x02, 0x33, 0xCC}};
const Patch kMarkerOther{0x30000, {0x00, 0x00, 0x33, 0xCC}};

Patch chip_byte(uint8_t b) { return {0, {0x89, b}}; }

// A type of -1 means that no known pattern was found. accepted stands for a return value of 1,
// otherwise -5 is expected.
struct Type_Case {
    const char* name;
    uint32_t size;
    std::vector<Patch> patches;
    int32_t type;   // FirmwareType
    bool accepted;  // FW_Support_Device(..., false) == 1
};

void PrintTo(const Type_Case& c, std::ostream* os) { *os << c.name; }

// The rows show the order of the checks: chip byte, then tag, then signature; an unknown chip byte
// falls through to the next check. Sizes sit on both sides of each limit. Chip-byte images are
// accepted up to 0x10000 bytes, signature images up to 0x40000. The marker starting 55 AA counts
// only above 0x34000 bytes and the one starting 01 02 only above 0x31800; otherwise a signature
// image gets 0xFF6E and is refused.
const Type_Case kTypeCases[] = {
    {"ChipByte17TwoBytes", 2, {chip_byte(0x17)}, 107, true},
    {"ChipByte17WholeWindow", 0x10000, {chip_byte(0x17)}, 107, true},
    {"ChipByte17LargerThanWindow", 0x10001, {chip_byte(0x17)}, 107, false},
    {"ChipByte16", 0x8000, {chip_byte(0x16)}, 105, true},
    {"ChipByte26", 0x8000, {chip_byte(0x26)}, 109, true},
    {"ChipByte26LargerThanWindow", 0x10001, {chip_byte(0x26)}, 109, false},
    {"ChipByteUnknown", 0x8000, {chip_byte(0x27)}, -1, false},
    {"MarkOnlyOneByteLong", 1, {{0, {0x89}}}, -1, false},
    {"UnknownChipByteGoesOnToTag", 0x10000, {chip_byte(0x55), kKun}, 0x16C, false},
    {"UnknownChipByteGoesOnToSignature", 0x34001, {chip_byte(0x55), kSig4359, kMarkerAA55}, 110, true},
    {"TaggedWithEnd", 0x10000, {kKun, kKunEnd}, 108, false},
    {"TaggedWithoutEnd", 0x10000, {kKun}, 0x16C, false},
    {"TaggedEndCutByImageSize", 0xFFFF, {kKun, kKunEnd}, 0x16C, false},
    {"TagCutByImageSize", 0x2002, {kKun}, -1, false},
    {"TaggedBeatsSignature", 0x34001, {kKun, kKunEnd, kSig4359, kMarkerAA55}, 108, false},
    {"Signature4359At34000", 0x34000, {kSig4359, kMarkerAA55}, 0xFF6E, false},
    {"Signature4359At34001", 0x34001, {kSig4359, kMarkerAA55}, 110, true},
    {"Signature9527At34001", 0x34001, {kSig9527, kMarkerAA55}, 110, true},
    {"ShortMarkerAbove34000", 0x34001, {kSig4359, kMarker0201}, 0x16E, true},
    {"OtherMarkerAbove34000", 0x34001, {kSig4359, kMarkerOther}, 0xFF6E, false},
    {"ShortMarkerAt31800", 0x31800, {kSig4359, kMarker0201}, 0xFF6E, false},
    {"ShortMarkerAt31801", 0x31801, {kSig9527, kMarker0201}, 0x16E, true},
    {"ShortMarkerAt34000", 0x34000, {kSig4359, kMarker0201}, 0x16E, true},
    {"CompleteMarkerAt31801", 0x31801, {kSig4359, kMarkerAA55}, 0xFF6E, false},
    {"SignatureWithoutMarkerRoom", 0x30002, {kSig4359, kMarker0201}, 0xFF6E, false},
    {"Signature4327IsNoSignature", 0x34001, {{0x100, {0x43, 0x27}}, kMarkerAA55}, -1, false},
    {"Signature9559IsNoSignature", 0x34001, {{0x100, {0x95, 0x59}}, kMarkerAA55}, -1, false},
    {"SignatureCutByImageSize", 0x101, {kSig4359}, -1, false},
    {"SignatureWholeWindow", 0x40000, {kSig4359, kMarkerAA55}, 110, true},
    {"SignatureLargerThanWindow", 0x40001, {kSig4359, kMarkerAA55}, 110, false},
    {"ShortMarkerLargerThanWindow", 0x40001, {kSig4359, kMarker0201}, 0x16E, false},
    {"AllZero", 0x40000, {}, -1, false},
    {"Empty", 0, {}, -1, false},
};

class Firmware_Type_Test : public ::testing::TestWithParam<Type_Case> {};

TEST_P(Firmware_Type_Test, ClassifiesAndAccepts) {
    const Type_Case& c = GetParam();
    std::vector<uint8_t> data = image(c.size, c.patches);
    EXPECT_EQ(FirmwareType(data.data(), c.size), c.type);
    // The third argument is the device id, zero here; the last one is the switch that skips the
    // image check.
    EXPECT_EQ(FW_Support_Device(data.data(), c.size, 0, false), c.accepted ? 1 : -5);
    // With EN the image is not looked at.
    EXPECT_EQ(FW_Support_Device(data.data(), c.size, 0, true), 1);
}

INSTANTIATE_TEST_SUITE_P(Images, Firmware_Type_Test, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Firmware_Type, EveryNonNegativeTypeCarriesAFamilyNumberInItsLowByte) {
    for (const auto& c : kTypeCases) {
        std::vector<uint8_t> data = image(c.size, c.patches);
        int32_t type = FirmwareType(data.data(), c.size);
        // -1 has to be left out, because its low byte would be 255, far above the highest family
        // number, 114.
        if (type < 0) continue;
        // For example, 0x16C gives 0x6C, which is 108, while 0x16E and 0xFF6E both give 0x6E,
        // which is 110.
        int32_t family = type & 0xFF;
        EXPECT_GE(family, SPCA_UNKNOWNIC) << c.name;
        EXPECT_LE(family, SPCA_2282) << c.name;
    }
}

// The size claims 0x10000 bytes although the pointer is null, so the pointer itself has to be
// checked before any byte is read.
TEST(Firmware_Type, NoImageIsNoKnownImage) {
    EXPECT_EQ(FirmwareType(nullptr, 0x10000), -1);
    EXPECT_EQ(FW_Support_Device(nullptr, 0x10000, 0, false), -5);
    EXPECT_EQ(FW_Support_Device(nullptr, 0x10000, 0, true), 1);
}

TEST(Firmware_Type, DeviceIdIsNotConsulted) {
    std::vector<uint8_t> accepted = image(0x8000, {chip_byte(0x26)});
    std::vector<uint8_t> tagged = image(0x10000, {kKun, kKunEnd});
    // Two images with opposite answers are tried with each id, so neither an acceptance nor a
    // refusal can hang on it.
    for (uint32_t id : {0u, 1u, 0x2620u, 0xFFFFFFFFu}) {
        EXPECT_EQ(FW_Support_Device(accepted.data(), 0x8000, id, false), 1) << id;
        EXPECT_EQ(FW_Support_Device(tagged.data(), 0x10000, id, false), -5) << id;
    }
}

// The table above uses plain numbers for the types, so a shifted enum value would change their
// meaning; this pins each one, from 100 to 114 without gaps.
TEST(Firmware_Type, IspTypeNumbers) {
    const std::vector<std::pair<int, int>> numbers = {
        {SPCA_UNKNOWNIC, 100}, {SPCA_AllIC, 101}, {SPCA_2000BC, 102}, {SPCA_2000D, 103}, {SPCA_2080, 104},
        {SPCA_2088, 105},      {SPCA_2082, 106},  {SPCA_2085, 107},   {SPCA_2089, 108},  {SPCA_2610, 109},
        {SPCA_2650, 110},      {SPCA_2720, 111},  {SPCA_2110, 112},   {SPCA_2120, 113},  {SPCA_2282, 114},
    };
    for (const auto& [value, number] : numbers) EXPECT_EQ(value, number);
}

}  // namespace
