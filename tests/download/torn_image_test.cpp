// SPDX-License-Identifier: LicenseRef-zelkora
// A failed erase never leaves a bootable torn image: whichever request of the erase phase
// fails, on every chip family and every way of the update, the flash holds the whole old
// image or a start the camera cannot boot (00 00 or FF FF), never old firmware over erased
// sectors.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Faults.h"
#include "Firmware_Fixture.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::image_for;
using zelkora_test::signature_image;

// How the download is reached: the flat call on the running camera, or the update with the
// way its model takes (ROM code, register restart with or without search, direct).
enum class Entry { Download, Update };

struct Torn_Case {
    const char* chip;
    Entry entry;
};

// Every family of the list, each way.
std::vector<Torn_Case> torn_cases() {
    std::vector<Torn_Case> cases;
    for (const char* chip : zelkora_test::kChipFamilies)
        for (Entry entry : {Entry::Download, Entry::Update}) cases.push_back({chip, entry});
    return cases;
}

void PrintTo(const Torn_Case& c, std::ostream* os) {
    *os << c.chip << (c.entry == Entry::Download ? " download" : " update");
}

uint32_t sectors_of(const std::string& chip) { return chip == "SPCA2650" || chip == "SPCA2282" ? 64 : 16; }

bool bootable(const std::vector<uint8_t>& flash) {
    const bool erased = flash[0] == 0xFF && flash[1] == 0xFF;
    const bool cleared = flash[0] == 0x00 && flash[1] == 0x00;
    return !erased && !cleared;
}

class Torn_Image_Test : public Firmware_Test, public ::testing::WithParamInterface<Torn_Case> {};

// Sectors whose erase fails in turn: every one for the download on the running camera;
// for the update, whose ways restart the camera first, the first two and the last.
std::vector<uint32_t> failing_sectors(const Torn_Case& c) {
    const uint32_t n = sectors_of(c.chip);
    if (c.entry == Entry::Update) return {0, 1, n - 1};
    std::vector<uint32_t> all;
    for (uint32_t sector = 0; sector < n; ++sector) all.push_back(sector);
    return all;
}

// The sector's length request or its erase request fails.
TEST_P(Torn_Image_Test, AFailedEraseLeavesTheOldImageOrAnUnbootableStart) {
    const Torn_Case& c = GetParam();
    const uint8_t unit = std::string(c.chip) == "SPCA2281" ? 3 : 4;
    std::vector<uint8_t> image = image_for(c.chip);
    vcam::Camera_Model* model = nullptr;
    std::vector<uint8_t> old;
    for (uint32_t sector : failing_sectors(c)) {
        for (uint8_t query : {UVC_GET_LEN, UVC_SET_CUR}) {
            SCOPED_TRACE("erase " + std::to_string(sector) + (query == UVC_GET_LEN ? " length" : " request"));
            // A download that fails does not restart the camera: it is given its old image back.
            if (c.entry == Entry::Update || model == nullptr) {
                Camera_UnInit();
                world().reset();
                model = &add_flashed_camera({{"chip", c.chip}});
                old = model->flash->content();
            }
            model->flash->content() = old;
            model->flash->set_status(0);
            pDevice_Point p = point();
            ASSERT_NE(p, nullptr);
            world().faults().clear();
            zelkora_test::fail(EPIPE, unit, 0x0D, query, 1, static_cast<int>(sector), 0);
            float progress = 0.0f;

            const int32_t result = c.entry == Entry::Download ? download(p, image, &progress).result
                                                              : update(p, image, &progress).result;

            EXPECT_EQ(result, -3);
            EXPECT_LT(progress, 100.0f);
            const std::vector<uint8_t>& flash = model->flash->content();
            EXPECT_TRUE(flash == old || !bootable(flash))
                << "bootable start " << int(flash[0]) << " " << int(flash[1]) << " over a changed image";
            // Once anything of the old image is erased, its start is erased too.
            if (sector > 0 || query == UVC_GET_LEN) {
                EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 0x1000),
                          std::vector<uint8_t>(0x1000, 0xFF));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Torn_Image_Test, ::testing::ValuesIn(torn_cases()), [](const auto& info) {
    return std::string(info.param.chip) + (info.param.entry == Entry::Download ? "_Download" : "_Update");
});

}  // namespace
