// SPDX-License-Identifier: LicenseRef-zelkora
// Nothing the tool writes replaces a file: every command that writes one takes the next free
// name (NAME.1, NAME.2, ...) and leaves the file that had the name as it was.
#include <gtest/gtest.h>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// Each row of the table runs one tool command in a folder where some output names are already
// occupied. A Files_Case carries the command line, the names to occupy first and the Made entries
// to look for afterwards. The parameterised test fills the folder, runs the command on a
// single-camera scenario, and then checks the occupying files' bytes, the new files' sizes and the
// absence of temporary files.
struct Made {
    const char* name;
    size_t size;  // 0: any size but empty
};

struct Files_Case {
    const char* name;
    const char* args;
    std::vector<const char*> taken;  // files there before the command
    std::vector<Made> made;
};

class Files_Test : public Tool_Test, public testing::WithParamInterface<Files_Case> {};

TEST_P(Files_Test, TakesTheNextFreeNameAndKeepsTheFileThere) {
    const Files_Case& c = GetParam();
    // Four bytes match none of the sizes the table expects, so output written over an occupied
    // name shows up in the comparison after the run.
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    // In the Backup row the occupied name "saved" becomes a plain file, although the command wants
    // a folder there; the folder must move on to saved.1 all the same.
    for (const char* taken : c.taken) write_bytes(path(taken), keep);
    write_bytes(path("image.bin"), zelkora_test::signature_image(0x34001));
    // A flash with data in it: the update saves no backup of an erased place.
    write_bytes(path("flash-content.bin"), zelkora_test::pattern(0x80000, 9));
    // The serial is part of the backup names in the UpdateBackups row (zelkora-CAM9-...), so the
    // two change together.
    nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json(
        "SPCA2650", "/dev/video0",
        {{"usb", {{"serial", "CAM9"}}}, {"flash_image", path("flash-content.bin")}})});
    Tool_Run r = run(scenario(s), c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* taken : c.taken) EXPECT_EQ(read_bytes(path(taken)), keep) << taken;
    for (const Made& made : c.made) {
        // Fatal, because file_size throws on a missing path.
        ASSERT_TRUE(std::filesystem::is_regular_file(dir / made.name)) << made.name;
        size_t size = std::filesystem::file_size(dir / made.name);
        if (made.size != 0) {
            EXPECT_EQ(size, made.size) << made.name;
        } else {
            EXPECT_GT(size, 0u) << made.name;
        }
    }
    // No temporary file is left beside them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// In Twin the flash file's name follows the renamed document (out.json.1.flash.bin), while in
// TwinFlash only the flash name is taken and out.json stays. Capture counts its frame number up
// instead of adding a suffix; its frame is 320 * 240 * 2 = 153600 bytes, as YUYV takes two bytes a
// pixel.
INSTANTIATE_TEST_SUITE_P(
    Commands, Files_Test,
    testing::Values(
        Files_Case{"PieceRead", "piece read 1 out.bin", {"out.bin"}, {{"out.bin.1", 4096}}},
        Files_Case{
            "PieceReadTwiceTaken", "piece read 1 out.bin", {"out.bin", "out.bin.1"}, {{"out.bin.2", 4096}}},
        Files_Case{"ExidRead", "exid read out.bin", {"out.bin"}, {{"out.bin.1", 16}}},
        Files_Case{"CalibBackup", "calib backup out.bin", {"out.bin"}, {{"out.bin.1", 4096}}},
        Files_Case{"Dump", "dump out.bin", {"out.bin"}, {{"out.bin.1", 0x40000}}},
        Files_Case{
            "Twin", "twin out.json", {"out.json"}, {{"out.json.1", 0}, {"out.json.1.flash.bin", 0x40000}}},
        Files_Case{"TwinFlash",
                   "twin out.json --flash flash.bin",
                   {"flash.bin"},
                   {{"out.json", 0}, {"flash.bin.1", 0x40000}}},
        Files_Case{
            "Backup", "backup saved", {"saved"}, {{"saved.1/manifest.json", 0}, {"saved.1/exid.bin", 16}}},
        Files_Case{"UpdateBackups",
                   "update --yes image.bin",
                   {"zelkora-CAM9-calibration.bin", "zelkora-CAM9-exid.bin"},
                   {{"zelkora-CAM9-calibration.bin.1", 4096}, {"zelkora-CAM9-exid.bin.1", 16}}},
        Files_Case{"Capture",
                   "capture . -n 1 --size 320x240 --format yuyv",
                   {"frame-0000.yuyv"},
                   {{"frame-0001.yuyv", 320 * 240 * 2}}}),
    [](const testing::TestParamInfo<Files_Case>& info) { return std::string(info.param.name); });

}  // namespace
