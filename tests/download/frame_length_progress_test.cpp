// SPDX-License-Identifier: LicenseRef-zelkora
// Progress of a download whose camera reports another piece length than 1024: the steps the
// download really makes are counted, so a success ends at 100 whatever the length, and with
// 1024 the lines stay those of the chip's divisor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Firmware_Fixture.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::progress_line;
using zelkora_test::progress_lines;

// Checks that download progress follows the piece length reported by the camera. The same case
// type feeds two suites: one downloads with several lengths and looks at the number of lines and
// the final 100 percent, the other takes only 1024 and compares every line with the chip's
// divisor. In both, the camera is created with the chosen frame_length, a full 64 KB image is
// downloaded, and the lines are taken from the captured stderr. The step counts in the tables are
// written by hand, so a change to the download's steps must be carried into them.
struct Length_Case {
    const char* chip;
    uint8_t chip_byte;
    uint16_t length;
    uint32_t steps;  // 1 + 1 (+ 1 on the SPCA2085) + 16 sectors + 2 per piece of the 64 KB + 1
};

// GoogleTest finds this by the namespace of its argument and uses it to show the parameter in
// messages, in place of the raw bytes of the struct.
void PrintTo(const Length_Case& c, std::ostream* os) { *os << c.chip << " " << c.length; }

class Progress_Length_Test : public Firmware_Test, public ::testing::WithParamInterface<Length_Case> {};

TEST_P(Progress_Length_Test, ASuccessfulDownloadEndsAtOneHundred) {
    const Length_Case& c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", c.chip}, {"frame_length", c.length}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(c.chip_byte, 0x10000);
    float progress = 0.0f;

    auto [result, err] = download(p, image, &progress);

    ASSERT_EQ(result, 0);
    EXPECT_EQ(progress, 100.0f);
    const auto lines = progress_lines(err);
    ASSERT_EQ(lines.size(), c.steps);
    EXPECT_EQ(lines.back(), "DownLoad Schedule 100.000000 %\r\n");
    EXPECT_EQ(std::vector<uint8_t>(model.flash->content().begin(), model.flash->content().begin() + 0x10000),
              image);
}

// 1024 is the length of the chips' divisors: every line i is i / 1.47 (SPCA2620) or i / 1.48.
class Usual_Length_Test : public Firmware_Test, public ::testing::WithParamInterface<Length_Case> {};

TEST_P(Usual_Length_Test, EveryLineIsTheStepByTheChipsDivisor) {
    const Length_Case& c = GetParam();
    add_flashed_camera({{"chip", c.chip}, {"frame_length", c.length}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(c.chip_byte, 0x10000);
    auto [result, err] = download(p, image);
    ASSERT_EQ(result, 0);
    // The divisors belong to 1024-byte pieces: 147 steps over 1.47 and 148 steps over 1.48 both
    // end at 100.
    const double divisor = std::string(c.chip) == "SPCA2620" ? 1.47 : 1.48;
    const auto lines = progress_lines(err);
    ASSERT_EQ(lines.size(), c.steps);
    // Lines are counted from 0 and steps from 1, hence i + 1.
    for (uint32_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], progress_line(static_cast<float>((i + 1) / divisor))) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Progress_Length_Test,
    ::testing::Values(Length_Case{"SPCA2620", 0x26, 1024, 147}, Length_Case{"SPCA2620", 0x26, 2048, 83},
                      Length_Case{"SPCA2620", 0x26, 4096, 51}, Length_Case{"SPCA2620", 0x26, 512, 275},
                      Length_Case{"SPCA2085", 0x17, 1024, 148}, Length_Case{"SPCA2085", 0x17, 2048, 84},
                      Length_Case{"SPCA2085", 0x17, 4096, 52}),
    [](const auto& info) { return std::string(info.param.chip) + "_" + std::to_string(info.param.length); });

INSTANTIATE_TEST_SUITE_P(Chips, Usual_Length_Test,
                         ::testing::Values(Length_Case{"SPCA2620", 0x26, 1024, 147},
                                           Length_Case{"SPCA2085", 0x17, 1024, 148}),
                         [](const auto& info) { return std::string(info.param.chip); });

}  // namespace
