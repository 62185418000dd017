// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's flash piece controls: erase, latched address and frame data act on
// the flash only through the commands loaded into the ISP's table, as the flash allows.
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Extension_Unit/ext_unit.h"
#include "Flash_Piece_Trace.h"
#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Bytes;

// The MX command bytes the pieces need: read, write enable, sector erase, program.
const std::vector<std::pair<uint8_t, uint8_t>> kMxPieceCommands = {
    {1, 0x03}, {4, 0x06}, {6, 0x20}, {9, 0x02}};

// The helpers that send requests need camera() first: it opens the node, binds channel to unit 4
// and takes the snapshot in before that the comparisons rely on.
class Piece_Model_Test : public zelkora_test::Vcam_Test {
protected:
    // A test that does not call camera() leaves fd at -1 and closes nothing here.
    void TearDown() override {
        if (fd >= 0) close(fd);
        Vcam_Test::TearDown();
    }
    // A SPCA2620 (1024-byte frames on unit 4) with a patterned flash.
    vcam::Camera_Model& camera(nlohmann::json keys = nlohmann::json::object()) {
        // The chip is set after the caller's keys, so a chip among them would be overwritten; the
        // unit and frame size used below depend on it.
        keys["chip"] = "SPCA2620";
        vcam::Camera_Model& m = add_camera(keys);
        zelkora_test::fill_pattern(*m.flash);
        // The snapshot follows the pattern, so a later difference comes from the test's own
        // requests.
        before = m.flash->content();
        fd = open_node("/dev/video0");
        // A fatal assertion needs a function returning void, so a failed open is recorded here and
        // the test goes on.
        EXPECT_GE(fd, 0);
        channel.set_V4L2(fd, 4);
        return m;
    }
    // Selects a table entry through control 7, then writes its command byte through control 8. The
    // order matters, because the second request does not carry the index. A failed assertion
    // leaves this helper, not the calling test.
    void load(const std::vector<std::pair<uint8_t, uint8_t>>& commands) {
        for (auto [index, command] : commands) {
            ASSERT_EQ(channel.put_Property(7, 1, &index), 0);
            ASSERT_EQ(channel.put_Property(8, 1, &command), 0);
        }
    }
    // The address goes out lowest byte first: 0x3123 is sent as 23 31 00 00. On 0x0D the request
    // erases, on 0x0E it sets the address for the frame data of 0x0F.
    int32_t send_address(uint8_t selector, uint32_t address) {
        uint8_t bytes[4] = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                            uint8_t(address >> 24)};
        return channel.put_Property(selector, 4, bytes);
    }
    // Here n must equal the camera's frame length, or the data request is refused.
    Bytes read_frame(uint32_t address, uint16_t n = 1024) {
        Bytes out(n, 0);
        EXPECT_EQ(send_address(0x0E, address), 0);
        EXPECT_EQ(channel.get_Property(0x0F, n, out.data()), 0);
        return out;
    }
    // The end b of a changed range counts as its last changed offset: with first 0x3000 and n
    // 0x1000 it may reach 0x3FFF.
    void expect_changes_within(const vcam::Camera_Model& m, uint32_t first, uint32_t n) const {
        for (const auto& [a, b] : zelkora_test::changed_ranges(before, m.flash->content())) {
            EXPECT_GE(a, first);
            EXPECT_LT(b, first + n);
        }
    }

    int fd = -1;
    ExtUnit channel;
    Bytes before;
};

TEST_F(Piece_Model_Test, EraseClearsTheSectorHoldingTheAddress) {
    vcam::Camera_Model& m = camera();
    load(kMxPieceCommands);
    // The address need not be aligned: 0x3123 lies in the 4 KiB sector from 0x3000 to 0x3FFF,
    // which is erased whole while its neighbours keep the pattern.
    ASSERT_EQ(send_address(0x0D, 0x3123), 0);
    EXPECT_EQ(zelkora_test::slice(*m.flash, 0x3000, 0x1000), Bytes(0x1000, 0xFF));
    expect_changes_within(m, 0x3000, 0x1000);
}

// Commands the flash does not know, or none at all, leave it as it is.
struct Inert_Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> commands;
    nlohmann::json keys;
};

class Inert_Test : public Piece_Model_Test, public ::testing::WithParamInterface<Inert_Case> {};

TEST_P(Inert_Test, EraseAndProgramChangeNothing) {
    vcam::Camera_Model& m = camera(GetParam().keys);
    load(GetParam().commands);
    // The requests succeed although the flash ignores the commands, so their status says nothing
    // about the flash.
    EXPECT_EQ(send_address(0x0D, 0x2000), 0);
    // Programming clears bits, so zeros would show in any byte that is not already 0.
    Bytes zeros(1024, 0x00);
    EXPECT_EQ(send_address(0x0E, 0x2000), 0);
    EXPECT_EQ(channel.put_Property(0x0F, 1024, zeros.data()), 0);
    EXPECT_TRUE(m.flash->content() == before);
    // Equal content could also follow from an operation that wrote the same bytes; the counters
    // show that none ran.
    EXPECT_EQ(m.flash->erases + m.flash->programs, 0u);
}

// BlockProtected loads the full working command set, so the status value alone is what stops it.
INSTANTIATE_TEST_SUITE_P(
    Flashes, Inert_Test,
    ::testing::Values(
        Inert_Case{"NothingLoaded", {}, nlohmann::json::object()},
        // A GD25Q40C knows 0x20, not the PMC sector erase 0xD7; 0xFF programs nothing.
        Inert_Case{"ForeignCommands", {{4, 0x06}, {6, 0xD7}, {9, 0xFF}}, nlohmann::json::object()},
        Inert_Case{"NoWriteEnable", {{4, 0xFF}, {6, 0x20}, {9, 0x02}}, nlohmann::json::object()},
        Inert_Case{"BlockProtected", kMxPieceCommands, {{"flash_status", 0x1C}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Programming goes page by page: a frame that starts inside a page lands where it was sent.
TEST_F(Piece_Model_Test, FrameWrittenAcrossPagesLandsAtTheLatchedAddress) {
    vcam::Camera_Model& m = camera();
    load(kMxPieceCommands);
    // The sector is erased first because programming cannot set bits back to 1; without it the
    // data would mix with the pattern.
    ASSERT_EQ(send_address(0x0D, 0x1000), 0);
    Bytes data = zelkora_test::counting_bytes(1024, 0x09);
    // The frame covers 0x1080 to 0x147F: half a 256-byte page, three whole ones and another half.
    // A page program that ran past its page's end would wrap to that page's start, which the check
    // of 0x1000 to 0x107F would show.
    ASSERT_EQ(send_address(0x0E, 0x1080), 0);
    ASSERT_EQ(channel.put_Property(0x0F, 1024, data.data()), 0);
    EXPECT_EQ(zelkora_test::slice(*m.flash, 0x1080, 1024), data);
    EXPECT_EQ(zelkora_test::slice(*m.flash, 0x1000, 0x80), Bytes(0x80, 0xFF));
    EXPECT_EQ(zelkora_test::slice(*m.flash, 0x1480, 0xB80), Bytes(0xB80, 0xFF));
    expect_changes_within(m, 0x1000, 0x1000);
}

TEST_F(Piece_Model_Test, FrameReadGivesTheFlashAtTheLatchedAddressWhichStays) {
    vcam::Camera_Model& m = camera();
    load(kMxPieceCommands);
    EXPECT_EQ(read_frame(0x5400), zelkora_test::slice(*m.flash, 0x5400, 1024));
    Bytes again(1024, 0);
    ASSERT_EQ(channel.get_Property(0x0F, 1024, again.data()), 0);
    EXPECT_EQ(again, zelkora_test::slice(*m.flash, 0x5400, 1024)) << "the address does not advance";
    uint8_t latched[4] = {};
    ASSERT_EQ(channel.get_Property(0x0E, 4, latched), 0);
    EXPECT_EQ(zelkora_test::le32(Bytes(latched, latched + 4)), 0x5400u);
}

TEST_F(Piece_Model_Test, FrameReadWithoutReadCommandGivesErasedBytes) {
    camera();
    load({{1, 0xFF}});
    EXPECT_EQ(read_frame(0x5400), Bytes(1024, 0xFF));
}

TEST_F(Piece_Model_Test, ReadCorruptionChangesOneByteOfFramesOverlappingItsRange) {
    vcam::Camera_Model& m = camera();
    load(kMxPieceCommands);
    // Both bounds are inclusive, so this range is one byte. It is byte 5 of the frame at 0x2000,
    // while the frame at 0x2400 lies beyond it.
    m.read_corruption = {true, 0x2005, 0x2005};
    Bytes want = zelkora_test::slice(*m.flash, 0x2000, 1024);
    want[5] ^= 0xFF;
    EXPECT_EQ(read_frame(0x2000), want);
    EXPECT_EQ(read_frame(0x2400), zelkora_test::slice(*m.flash, 0x2400, 1024));
    EXPECT_TRUE(m.flash->content() == before) << "only the answer is corrupted";
}

TEST_F(Piece_Model_Test, FrameDataKeepsTheLengthOfTheScenario) {
    camera({{"frame_length", 512}});
    load(kMxPieceCommands);
    Bytes out(1024, 0);
    EXPECT_EQ(channel.get_Property(0x0F, 1024, out.data()), -1);
    EXPECT_EQ(xu().back().error, ENOBUFS);
    // Success is checked by the expectations inside read_frame; the returned vector has n bytes
    // either way.
    EXPECT_EQ(read_frame(0x400, 512).size(), 512u);
}

TEST_F(Piece_Model_Test, SectorEraseAndFrameAddressTakeFourBytes) {
    camera();
    uint8_t bytes[2] = {};
    EXPECT_EQ(channel.put_Property(0x0D, 2, bytes), -1);
    EXPECT_EQ(xu().back().error, ENOBUFS);
    EXPECT_EQ(channel.put_Property(0x0E, 2, bytes), -1);
    EXPECT_EQ(xu().back().error, ENOBUFS);
    EXPECT_TRUE(world().camera(0).flash->content() == before);
}

TEST_F(Piece_Model_Test, FlashImageAndStatusComeFromTheScenario) {
    // A writable array is needed, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/zelkora-flash-image-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    Bytes image = zelkora_test::counting_bytes(5000, 0x21);
    ASSERT_EQ(write(file, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(file);

    vcam::Camera_Model& m = add_camera({{"chip", "SPCA2650"}, {"flash_image", path}, {"flash_status", 0x1C}});
    // The file can go at once: the checks below show that the flash holds its own copy of the 5000
    // bytes, with erased bytes after them.
    unlink(path);
    EXPECT_EQ(zelkora_test::slice(*m.flash, 0, image.size()), image);
    EXPECT_EQ(zelkora_test::slice(*m.flash, image.size(), 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(m.flash->status(), 0x1C);
}

TEST_F(Piece_Model_Test, UnreadableFlashImageIsRefused) {
    EXPECT_THROW(add_camera({{"flash_image", "/nonexistent/zelkora/flash.bin"}}), std::invalid_argument);
}

}  // namespace
