// SPDX-License-Identifier: LicenseRef-zelkora
// The tool after a piece write that failed: what the piece holds now, and where its previous
// content went when the camera could not take it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

constexpr size_t kPiece = 4096;

struct Kept_Case {
    const char* name;
    const char* command;  // after the file's name is appended
    const char* file;     // what the command writes
    size_t file_size;
    uint32_t piece;        // SPCA2650 flash piece it replaces
    const char* restored;  // the message after one failed frame
    const char* damaged;   // the message when no frame reaches the flash any more
    const char* saved;     // the file the previous content goes to
};

class Kept_Test : public Tool_Test, public testing::WithParamInterface<Kept_Case> {
protected:
    // A camera whose frame writes (SET_CUR on selector 0x0F) fail: the first only, or every one.
    std::string camera(int count) {
        nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json(
            "SPCA2650", "/dev/video0",
            {{"flash_image", path("original.bin")}, {"flash_save", path("after.bin")}})});
        s["faults"] = nlohmann::json::array(
            {{{"errno", "EIO"}, {"count", count}, {"camera", 0}, {"selector", 0x0F}, {"query", 1}}});
        return scenario(s);
    }
    std::vector<uint8_t> piece_of(const std::vector<uint8_t>& flash, uint32_t piece) {
        return std::vector<uint8_t>(flash.begin() + piece * kPiece, flash.begin() + (piece + 1) * kPiece);
    }
};

TEST_P(Kept_Test, AFailedWriteSaysWhatThePieceHolds) {
    const Kept_Case& c = GetParam();
    std::vector<uint8_t> original = pattern(0x80000, 71);
    write_bytes(path("original.bin"), original);
    write_bytes(path(c.file), pattern(static_cast<uint32_t>(c.file_size), 72));

    Tool_Run once = run(camera(1), std::string(c.command) + " " + c.file);
    EXPECT_EQ(once.status, 1);
    EXPECT_NE(once.err.find(c.restored), std::string::npos) << once.err;
    EXPECT_TRUE(read_bytes(path("after.bin")) == original);

    Tool_Run gone = run(camera(-1), std::string(c.command) + " " + c.file);
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find(c.damaged), std::string::npos) << gone.err;
    EXPECT_EQ(read_bytes(path(c.saved)), piece_of(original, c.piece));
    // Only its own piece lost its bytes.
    std::vector<uint8_t> after = read_bytes(path("after.bin"));
    ASSERT_EQ(after.size(), original.size());
    EXPECT_NE(piece_of(after, c.piece), piece_of(original, c.piece));
    for (uint32_t p = 0; p < original.size() / kPiece; ++p) {
        if (p == c.piece) continue;
        EXPECT_EQ(piece_of(after, p), piece_of(original, p)) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, Kept_Test,
    testing::Values(
        Kept_Case{"UserPiece", "piece write 1", "new.bin", kPiece, 45,
                  "write of piece 1: failed with status -3; piece 1 restored",
                  "write of piece 1: failed with status -3; piece 1 is damaged; its previous content is "
                  "saved in piece-1-previous.bin",
                  "piece-1-previous.bin"},
        Kept_Case{"Calibration", "calib restore", "calib.bin", kPiece, 46,
                  "write of piece 0: failed with status -3; piece 0 restored",
                  "piece 0 is damaged; its previous content is saved in piece-0-previous.bin",
                  "piece-0-previous.bin"},
        Kept_Case{"ExtendedId", "exid write", "exid.bin", 16, 47,
                  "write of the extended ID: failed with status -3; flash piece 47 restored",
                  "flash piece 47 is damaged; its previous content is saved in flash-piece-47-previous.bin",
                  "flash-piece-47-previous.bin"}),
    [](const testing::TestParamInfo<Kept_Case>& info) { return std::string(info.param.name); });

// The saved file brings the piece back with the tool's own write.
TEST_F(Tool_Test, TheSavedPreviousContentWritesThePieceBack) {
    std::vector<uint8_t> original = pattern(0x80000, 73);
    write_bytes(path("original.bin"), original);
    write_bytes(path("new.bin"), pattern(kPiece, 74));
    nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json(
        "SPCA2620", "/dev/video0",
        {{"flash_image", path("original.bin")}, {"flash_save", path("after.bin")}})});
    nlohmann::json broken = s;
    broken["faults"] = nlohmann::json::array(
        {{{"errno", "EIO"}, {"count", -1}, {"camera", 0}, {"selector", 0x0F}, {"query", 1}}});
    Tool_Run w = run(scenario(broken, "broken"), "piece write 0 new.bin");
    ASSERT_EQ(w.status, 1);
    ASSERT_NE(w.err.find("piece 0 is damaged; its previous content is saved in piece-0-previous.bin"),
              std::string::npos)
        << w.err;
    // The camera is sound again: its flash as the failed write left it.
    s["cameras"][0]["flash_image"] = path("after.bin");
    s["cameras"][0]["flash_save"] = path("repaired.bin");
    Tool_Run back = run(scenario(s), "piece write 0 piece-0-previous.bin");
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(read_bytes(path("repaired.bin")) == original);
}

}  // namespace
