// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's USB descriptors: sizes that gadgetfs and uvcvideo accept, the chain of
// units, and extension-unit control maps that match the controls the camera model answers.
#include "Uvc_Descriptors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

#include <sys/ioctl.h>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include "Chip_Families.h"
#include "Gadget_Camera_Model.h"
#include "Vcam_Fixture.h"

namespace {

using namespace zelkora_gadget;

// One descriptor found while walking the configuration by bLength.
struct Found {
    // Offset of the descriptor's first byte; the tests add the field offsets of the USB and UVC
    // layouts to it.
    size_t at;
    // The subtype is simply the third byte, so it has that meaning only for class-specific
    // descriptors (type 0x24).
    uint8_t length, type, subtype;
};

std::vector<Found> walk(const std::vector<uint8_t>& config) {
    std::vector<Found> found;
    for (size_t at = 0; at + 2 <= config.size() && config[at] != 0; at += config[at])
        found.push_back(
            {at, config[at], config[at + 1], at + 2 < config.size() ? config[at + 2] : uint8_t{0}});
    return found;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::unique_ptr<vcam::Camera_Model> camera(const std::string& chip) {
    return make_camera_model({{"chip", chip},
                              {"usb",
                               {{"vid", "1bcf"},
                                {"pid", "2c99"},
                                {"bcd", "0102"},
                                {"manufacturer", "Maker"},
                                {"product", "Cam"},
                                {"serial", "S1"}}}});
}

class Per_Chip : public zelkora_test::Vcam_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Per_Chip, ConfigurationWalksToItsTotalLengthWithinWhatGadgetfsServes) {
    auto model = camera(GetParam());
    std::vector<uint8_t> config = configuration_descriptor(*model, 512);
    EXPECT_EQ(u16(config, 2), config.size());
    EXPECT_LE(config.size(), kMaxConfiguration);
    size_t end = 0;
    // Ends up as the end of the last descriptor walked: below the size if a zero length stopped
    // the walk, above it if the last length overshoots.
    for (const Found& f : walk(config)) end = f.at + f.length;
    EXPECT_EQ(end, config.size()) << "descriptor lengths must add up to the total";
}

TEST_P(Per_Chip, ClassHeadersCountTheirOwnDescriptors) {
    auto model = camera(GetParam());
    std::vector<uint8_t> config = configuration_descriptor(*model, 512);
    auto found = walk(config);
    // 0 can stand for "not found" because the configuration descriptor itself occupies offset 0.
    size_t vc_header = 0, vs_header = 0, vc_end = 0, vs_end = 0;
    bool in_vc = false, in_vs = false;
    for (const Found& f : found) {
        if (f.type == 0x04) {  // an interface starts: the previous class block ends here
            if (in_vc) vc_end = f.at;
            // Byte 6 of an interface descriptor is its subclass: 1 for video control, 2 for video
            // streaming.
            in_vc = config[f.at + 6] == 0x01;
            in_vs = config[f.at + 6] == 0x02;
            continue;
        }
        if (f.type == 0x24 && f.subtype == 0x01 && in_vc) vc_header = f.at;
        if (f.type == 0x24 && f.subtype == 0x01 && in_vs) vs_header = f.at;
        // Moved along with each class-specific descriptor instead of waiting for the next
        // interface, so the endpoint descriptor behind the block is not counted.
        if (f.type == 0x24 && in_vs) vs_end = f.at + f.length;
    }
    ASSERT_NE(vc_header, 0u);
    ASSERT_NE(vs_header, 0u);
    // The total length sits at offset 5 in the control header but at 4 in the streaming header,
    // where a one-byte format count takes the place of the two-byte version.
    EXPECT_EQ(u16(config, vc_header + 5), vc_end - vc_header);
    EXPECT_EQ(u16(config, vs_header + 4), vs_end - vs_header);
}

TEST_P(Per_Chip, UnitsFormOneChainFromCameraToStream) {
    auto model = camera(GetParam());
    std::vector<uint8_t> config = configuration_descriptor(*model, 512);
    std::map<uint8_t, uint8_t> source_of;  // entity -> its source
    bool in_vc = false;
    for (const Found& f : walk(config)) {
        if (f.type == 0x04) in_vc = config[f.at + 6] == 0x01;
        if (!in_vc || f.type != 0x24) continue;
        if (f.subtype == 0x05) source_of[config[f.at + 3]] = config[f.at + 4];   // processing unit
        if (f.subtype == 0x06) source_of[config[f.at + 3]] = config[f.at + 22];  // extension unit
        if (f.subtype == 0x03 && f.length == 9)
            source_of[config[f.at + 3]] = config[f.at + 7];  // output terminal
    }
    // uvcvideo only answers units on the chain that ends in the streaming terminal.
    EXPECT_EQ(source_of[kOutputTerminal], 4);
    EXPECT_EQ(source_of[4], 3);
    EXPECT_EQ(source_of[3], kProcessingUnit);
    EXPECT_EQ(source_of[kProcessingUnit], kCameraTerminal);
}

// The driver finds a control only when its bit is set: the bits must be exactly the
// selectors the virtual camera's driver answers for the same model.
TEST_P(Per_Chip, ExtensionUnitBitsAreTheControlsTheVirtualCameraAnswers) {
    auto model = camera(GetParam());
    std::vector<uint8_t> config = configuration_descriptor(*model, 512);
    // The virtual camera gets the same chip as the descriptor's model; the comparison means
    // nothing otherwise.
    add_camera({{"chip", GetParam()}});
    int fd = open_node("/dev/video0");
    ASSERT_GE(fd, 0);
    bool in_vc = false;
    std::set<uint8_t> units;
    for (const Found& f : walk(config)) {
        if (f.type == 0x04) in_vc = config[f.at + 6] == 0x01;
        // Subtype 6 is an extension unit in the control interface (an MJPEG format elsewhere).
        if (!in_vc || f.type != 0x24 || f.subtype != 0x06) continue;
        uint8_t unit = config[f.at + 3];
        units.insert(unit);
        uint8_t control_size = config[f.at + 23];
        unsigned bits_set = 0;
        // Covers the padding bits of the last byte too: a map of 2 bytes is checked for selectors
        // 1 to 16.
        for (unsigned selector = 1; selector <= 8u * control_size; ++selector) {
            // Selectors count from 1 and bits from 0: selector 10 is bit 1 of the second map byte,
            // at offset 25.
            bool bit = (config[f.at + 24 + (selector - 1) / 8] >> ((selector - 1) % 8)) & 1;
            bits_set += bit;
            uint16_t length = 0;
            uvc_xu_control_query q{unit, static_cast<uint8_t>(selector), UVC_GET_LEN, 2,
                                   reinterpret_cast<uint8_t*>(&length)};
            // ENOENT is the driver's answer for an unknown control; any other error still means
            // that it exists. errno is looked at only after a failed call.
            bool answered = ioctl(fd, UVCIOC_CTRL_QUERY, &q) == 0 || errno != ENOENT;
            EXPECT_EQ(bit, answered) << GetParam() << " unit " << int(unit) << " selector " << selector;
        }
        EXPECT_EQ(config[f.at + 20], bits_set) << "bNumControls of unit " << int(unit);
    }
    // Also proves that the loop checked something: without extension units it would otherwise pass
    // silently.
    EXPECT_EQ(units, (std::set<uint8_t>{3, 4}));
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Families, Per_Chip, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

TEST(Gadget_Descriptors, DeviceCarriesTheModelsUsbIdentity) {
    auto model = camera("SPCA2650");
    std::vector<uint8_t> d = device_descriptor(*model);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(u16(d, 8), 0x1bcf);
    EXPECT_EQ(u16(d, 10), 0x2c99);
    EXPECT_EQ(u16(d, 12), 0x0102);
    EXPECT_EQ(d[4], 0xEF) << "interface association: miscellaneous class";
}

TEST(Gadget_Descriptors, StringsAreTheIdentitysTextsInUtf16) {
    auto model = camera("SPCA2650");
    // Index 0 is the list of languages, here only 0x0409, US English.
    EXPECT_EQ(string_descriptor(*model, 0), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    // Length is 2 header bytes plus 2 for each character: "Cam" gives 8.
    EXPECT_EQ(string_descriptor(*model, 2), (std::vector<uint8_t>{8, 3, 'C', 0, 'a', 0, 'm', 0}));
    EXPECT_EQ(string_descriptor(*model, 3), (std::vector<uint8_t>{6, 3, 'S', 0, '1', 0}));
    EXPECT_TRUE(string_descriptor(*model, 4).empty());
}

TEST(Gadget_Descriptors, StreamOffersMjpeg928x400FirstOnABulkEndpoint) {
    auto model = camera("SPCA2650");
    std::vector<uint8_t> config = configuration_descriptor(*model, 512);
    std::vector<std::pair<uint16_t, uint16_t>> sizes;
    bool bulk = false;
    for (const Found& f : walk(config)) {
        if (f.type == 0x24 && f.subtype == 0x07)
            sizes.push_back({u16(config, f.at + 5), u16(config, f.at + 7)});
        if (f.type == 0x05)
            bulk = config[f.at + 2] == kStreamEndpoint && config[f.at + 3] == 0x02 &&
                   u16(config, f.at + 4) == 512;
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], (std::pair<uint16_t, uint16_t>{928, 400}));
    EXPECT_TRUE(bulk);
    std::vector<uint8_t> full_speed = configuration_descriptor(*model, 64);
    EXPECT_EQ(u16(full_speed, full_speed.size() - 3), 64) << "the full-speed copy has 64-byte packets";
}

}  // namespace
