// SPDX-License-Identifier: LicenseRef-zelkora
// Complete firmware downloads on every chip family through the maintenance API: what the
// flash holds afterwards, the progress lines, the order of erases and pieces, the debug values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Firmware_Fixture.h"
#include "camera_api/Camera_Update.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::progress_line;
using zelkora_test::progress_lines;
using zelkora_test::signature_image;

// Performs whole firmware downloads on virtual cameras and checks both the resulting flash and the
// logged requests that produced it. The tests share one sequence: add a flashed camera, obtain a
// handle with point(), run the download, then compare. Parameterized suites repeat this for a
// table of chips, and the expected addresses and request counts are worked out from a row's window
// and piece length instead of being listed. Separate tests cover the waiting times, a short image,
// a protected flash and the signature bytes.
struct Chip_Case {
    const char* chip;
    uint8_t unit;
    std::vector<uint8_t> image;
    // Number of bytes from flash address 0 that the download erases and rewrites, whatever the
    // length of the image.
    uint32_t window;
    uint16_t piece;  // L
    size_t lines;    // progress lines of the complete download
    // The line count divided by 100: with 147 lines it is 1.47, and the first line must read 1 /
    // 1.47, about 0.68 percent. Change both fields together.
    double divisor;
};

// The image lengths differ on purpose of coverage: 1000 bytes leave most of the window to be
// padded, 0x10000 fills it exactly, and 0x9001 and 0x34001 end one byte past a sector boundary.
std::vector<Chip_Case> chip_cases() {
    return {
        {"SPCA2620", 4, chip_byte_image(0x26, 0xC000), 0x10000, 1024, 147, 1.47},
        {"SPCA2085", 4, chip_byte_image(0x17, 1000), 0x10000, 1024, 148, 1.48},
        {"SPCA2092", 4, chip_byte_image(0x17, 0x10000), 0x10000, 1024, 148, 1.48},
        {"SPCA2281", 3, chip_byte_image(0x16, 0x9001), 0x10000, 4096, 52, 0.52},
        {"SPCA2650", 4, signature_image(0x34001), 0x40000, 1024, 580, 5.8},
        {"SPCA2282", 4, signature_image(0x3F000, 0xCC330201), 0x40000, 1024, 580, 5.8},
    };
}

// Reads a four-byte little-endian address, so 00 10 00 00 gives 0x1000. Other sizes give
// 0xFFFFFFFF, which matches no expected address, so a malformed request fails the comparison
// instead of being dropped. The top byte is widened first because shifting it as an int could
// reach the sign bit.
uint32_t address_of(const vcam::Event& e) {
    return e.data.size() == 4 ? (e.data[0] | e.data[1] << 8 | e.data[2] << 16 | uint32_t{e.data[3]} << 24)
                              : ~0u;
}

class Download_Test : public Firmware_Test,
                      public ::testing::WithParamInterface<zelkora_test::Family_Case<Chip_Case>> {
protected:
    // The window as the download must leave it: the image, then zeros.
    static std::vector<uint8_t> expected_window(const Chip_Case& c) {
        std::vector<uint8_t> window(c.window, 0);
        // The image must not be longer than the window, or the copy would run past the vector.
        std::copy(c.image.begin(), c.image.end(), window.begin());
        return window;
    }
};

TEST_P(Download_Test, UpdateLeavesExactlyTheImageInTheWindowAndReportsEveryStep) {
    Chip_Case c = *GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", c.chip}});
    // A copy, not a reference, because the update changes the flash this is later compared with.
    const std::vector<uint8_t> before = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);

    float progress = 0.0f;
    auto [result, err] = update(p, c.image, &progress);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(progress, 100.0f);
    std::vector<std::string> lines = progress_lines(err);
    ASSERT_EQ(lines.size(), c.lines);
    // The quotient is formed in double and then narrowed to float; the text shows six decimals,
    // where a different rounding would be visible.
    EXPECT_EQ(lines.front(), progress_line(static_cast<float>(1 / c.divisor)));
    EXPECT_EQ(lines.back(), "DownLoad Schedule 100.000000 %\r\n");

    EXPECT_EQ(flash(0, 0, c.window), expected_window(c));
    const std::vector<uint8_t>& after = model.flash->content();
    EXPECT_TRUE(std::equal(before.begin() + c.window, before.end(), after.begin() + c.window))
        << "bytes beyond the window changed";

    // The download ends with a restart; the camera comes back running the new firmware.
    wait_for_restart();
    int count = 0;
    Camera_Count(&count);
    ASSERT_EQ(count, 1);
    info_camera_String strings;
    EXPECT_EQ(Camera_Get_Camera_String(0, &strings), 0);
    // A camera still in its loader reports "ROM Loader" here, so the name tells a completed start
    // from a stalled one.
    EXPECT_STREQ(strings.iProduct, "Virtual Camera");
}

// The image's first sector is erased first, then the others from the top down.
TEST_P(Download_Test, ErasesSectorZeroFirstThenFromTheTopAndWritesPieceZeroLast) {
    Chip_Case c = *GetParam();
    add_flashed_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    auto [result, err] = download(p, c.image);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(progress_lines(err).size(), c.lines);  // also without a progress variable

    std::vector<uint32_t> erased;
    for (const auto& e : on_selector(0, 0x0D))
        if (e.query == UVC_SET_CUR) erased.push_back(address_of(e));
    std::vector<uint32_t> sectors = {0};
    // For a window of 0x10000 this adds 0xF000, 0xE000 and so on down to 0x1000, 16 sectors with
    // the leading 0. The loop stops there so that sector 0 is not listed twice.
    for (uint32_t a = c.window; a > 0x1000; a -= 0x1000) sectors.push_back(a - 0x1000);
    EXPECT_EQ(erased, sectors);

    // Every piece: its address latched for the write and again for the read-back; the
    // SPCA2650 family's own Set_Rom_Code latches address 0 for the header block first.
    std::vector<uint32_t> latched;
    for (const auto& e : on_selector(0, 0x0E))
        if (e.query == UVC_SET_CUR) latched.push_back(address_of(e));
    std::vector<uint32_t> pieces;
    if (c.window == 0x40000) pieces.push_back(0);
    for (uint32_t i = 1; i <= c.window / c.piece; ++i) {
        // The modulo moves piece 0 to the end: with 64 pieces of 1024 bytes the addresses run
        // 1024, 2048, up to 64512, and then i = 64 wraps to 0. Writing the start last means that a
        // download cut short leaves it erased.
        uint32_t address = (i % (c.window / c.piece)) * c.piece;
        pieces.push_back(address);
        pieces.push_back(address);
    }
    EXPECT_EQ(latched, pieces);

    // Piece data moves in frames of L bytes on 0x0F, written then read back.
    size_t writes = 0, reads = 0;
    for (const auto& e : on_selector(0, 0x0F)) {
        if (e.query == UVC_SET_CUR) ++writes;
        if (e.query == UVC_GET_CUR) ++reads;
        // A length query does not carry a piece, so its size is not held to L.
        if (e.query != UVC_GET_LEN) {
            EXPECT_EQ(e.size, c.piece);
        }
        EXPECT_EQ(e.unit, c.unit);
    }
    // A window of 0x10000 takes 64 transfers of 1024 bytes or 16 of 4096, and 0x40000 takes 256 of
    // 1024. An equal number of reads shows that no piece was written without being read back.
    EXPECT_EQ(writes, c.window / c.piece);
    EXPECT_EQ(reads, c.window / c.piece);
}

INSTANTIATE_TEST_SUITE_P(Families, Download_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(chip_cases())),
                         zelkora_test::family_case_name<Chip_Case>);

TEST_F(Firmware_Test, PieceWriteAndReadBackEachWaitTenMilliseconds) {
    add_flashed_camera({{"chip", "SPCA2620"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x10000);
    ASSERT_EQ(download(p, image).result, 0);
    // After every data request on 0x0F the next pause is 10 ms (before, only the transport's 1 ms).
    const auto& events = world().log().events();
    size_t checked = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e.kind != vcam::Event_Kind::Xu_Query || e.selector != 0x0F || e.query == UVC_GET_LEN) continue;
        // The pause is looked up in the next event, so a data request must not be the last one in
        // the log.
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1].kind, vcam::Event_Kind::Pause);
        EXPECT_EQ(events[i + 1].pause_ns, 10000000u);
        ++checked;
    }
    // 64 pieces, each written and read once, make 128. Without this count the loop would also pass
    // if it had found no data request at all.
    EXPECT_EQ(checked, 128u);
}

// The "return_", "index" and "i_control" debug values of the log.
struct Debug_Case {
    const char* chip;
    std::vector<uint8_t> image;
    // A null pointer means that none of the three names may appear in the log for this chip.
    const char* debug_name;   // of the values logged, none: no debug value
    std::vector<int> values;  // in order
};

std::vector<Debug_Case> debug_cases() {
    std::vector<int> index;
    // The 16 pieces of 4096 bytes in download order: 1 to 15, then 0.
    for (int i = 1; i < 16; ++i) index.push_back(i);
    index.push_back(0);
    return {
        {"SPCA2620", chip_byte_image(0x26, 0x8000), "return_", std::vector<int>(16, 0)},
        {"SPCA2281", chip_byte_image(0x16, 0x8000), "index", index},
        {"SPCA2650", signature_image(0x34001), "i_control", std::vector<int>(255, 0)},
        {"SPCA2085", chip_byte_image(0x17, 0x8000), nullptr, {}},
        {"SPCA2092", chip_byte_image(0x17, 0x8000), nullptr, {}},
        {"SPCA2282", signature_image(0x34001), "i_control", std::vector<int>(255, 0)},
    };
}

class Download_Debug_Test : public Firmware_Test,
                            public ::testing::WithParamInterface<zelkora_test::Family_Case<Debug_Case>> {};

TEST_P(Download_Debug_Test, LogsItsDebugValues) {
    Debug_Case c = *GetParam();
    add_flashed_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    char* text = nullptr;
    size_t length = 0;
    // The memory stream sets text and length only when it is flushed or closed, so neither may be
    // read before the fclose below.
    FILE* log = open_memstream(&text, &length);
    SetLog(log);
    int32_t result = download(p, c.image).result;
    // The library must let go of the stream before it is closed, or a later trace would write to a
    // closed file.
    SetLog(nullptr);
    fclose(log);
    std::string logged(text, length);
    // The buffer of open_memstream belongs to the caller and has been copied into the string by
    // now.
    free(text);
    EXPECT_EQ(result, 0);

    std::vector<int> values;
    // All three names are searched for, not just the expected one, so a value logged under the
    // wrong name is a failure too.
    for (const char* name : {"return_", "index", "i_control"}) {
        const std::string head = std::string("\r\n[") + name + "]=";
        for (size_t at = logged.find(head); at != std::string::npos; at = logged.find(head, at + 1)) {
            if (c.debug_name == nullptr || std::string(name) != c.debug_name) {
                ADD_FAILURE() << c.chip << " logs " << name;
                break;
            }
            values.push_back(std::stoi(logged.substr(at + head.size())));
            // The line must end right after the number. In "[index]=12" followed by CR LF, both
            // searches stop at the CR; a trailing character such as a unit would make them differ.
            EXPECT_EQ(logged.find("\r\n", at + head.size()),
                      logged.find_first_not_of("0123456789-", at + head.size()));
        }
    }
    EXPECT_EQ(values, c.values);
    // Trace lines carry this file's path, a line and the function name.
    EXPECT_NE(logged.find("Chip_Download.cpp("), std::string::npos);
    EXPECT_NE(logged.find(")-Download_Firmware\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, Download_Debug_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(debug_cases())),
                         zelkora_test::family_case_name<Debug_Case>);

TEST_F(Firmware_Test, ShortImageIsFollowedByZerosUpToTheWindow) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2085"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x17, 1000);
    ASSERT_EQ(with_stderr([&] { return Download_Firmware(p->p_device, image.data(), 1000, nullptr); }).result,
              0);
    EXPECT_EQ(flash(0, 0, 1000), image);
    // The padding is 65536 - 1000 = 64536 bytes. The flash held other firmware before, so the
    // zeros must come from the download.
    EXPECT_EQ(flash(0, 1000, 64536), std::vector<uint8_t>(64536, 0));
    EXPECT_EQ(model.restarts, 1);
}

TEST_F(Firmware_Test, Spca2650DownloadUnprotectsTheFlashFirst) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2650"}});
    model.flash->set_status(0x1C);  // block-protected: nothing could be erased or written
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = signature_image(0x3A000);
    EXPECT_EQ(download(p, image).result, 0);
    std::vector<uint8_t> window(0x40000, 0);
    std::copy(image.begin(), image.end(), window.begin());
    // Comparing the contents matters as much as the result code: a flash that had stayed protected
    // would still hold its old bytes.
    EXPECT_EQ(flash(0, 0, 0x40000), window);
}

TEST_F(Firmware_Test, Spca2650AcceptsSignatureBytesEachOnTheirOwn) {
    add_flashed_camera({{"chip", "SPCA2650"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = signature_image(0x20000, 0, 5, 0x43, 0x27);
    EXPECT_EQ(download(p, image).result, 0);
    // Compares only the image's own 0x20000 bytes, which is half of this chip's window; the
    // padding behind it is covered by the tests above.
    EXPECT_EQ(flash(0, 0, 0x20000), image);
}

}  // namespace
