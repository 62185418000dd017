// SPDX-License-Identifier: LicenseRef-zelkora
// The zelkora tool's rollback on the virtual camera's flash, for every chip family: the window an
// update saves written back byte for byte, after a successful and after a failed update; a
// rollback cut short and the state it reports; files of another camera, family or content refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../tool/Tool_Fixture.h"
#include "Chip_Families.h"
#include "Firmware_Fixture.h"
#include "Flash_Layouts.h"
#include "Scenario_Json.h"

namespace {

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// The unit the rollback erases, compares and reports in. A window of 0x10000 bytes is 16 pieces,
// numbered 0 to 15, and piece 0 is the start that the camera boots from.
constexpr size_t kPiece = 4096;
constexpr size_t kFlashBytes = 0x80000;  // GD25Q40C

// `image` is the flash the virtual camera starts with and `save` is where its flash is found after
// the run. The tests carry state from one run to the next by passing one run's `save` as the next
// run's `image`. The default serial is the one in the saved files' names, so a test that changes
// it presents a different camera.
nlohmann::json one_camera(const std::string& chip, const std::string& image, const std::string& save,
                          const std::string& serial = "CAM42") {
    return zelkora_test::scenario_json({zelkora_test::camera_json(
        chip, "/dev/video0",
        {{"usb", {{"serial", serial}, {"port", "1"}}}, {"flash_image", image}, {"flash_save", save}})});
}

// A request failure in every write of the download's data frames after the fourth.
const char* kDownloadFault = R"([{"errno": "EIO", "count": -1, "selector": 15, "query": 1, "skip": 4}])";
// Every sector erase after the third fails.
const char* kFourthEraseFault = R"([{"errno": "EIO", "count": -1, "selector": 13, "query": 1, "skip": 3}])";

// Runs each test once per chip family. A test calls update() first: it fills `original`, and
// leaves the window and its description in `saved` and the changed flash in updated.bin, which
// rollback() and the comparisons then rely on.
class Rollback_Test : public Tool_Test, public testing::WithParamInterface<const char*> {
protected:
    // A camera with a patterned flash that starts (its first bytes boot), updated with its
    // family's image; `fault` (JSON) injected into the update.
    Tool_Run update(const std::string& fault = "") {
        original = pattern(kFlashBytes, 81);
        original[0] = 0x89;
        original[1] = 0x01;
        write_bytes(path("original.bin"), original);
        write_bytes(path("image.bin"), zelkora_test::image_for(chip()));
        nlohmann::json s = one_camera(chip(), path("original.bin"), path("updated.bin"));
        if (!fault.empty()) s["faults"] = nlohmann::json::parse(fault);
        std::filesystem::create_directories(dir / "saved");
        // The image replaces the whole window, the unit's own data too: every piece the rollback
        // compares differs from the saved one.
        return run(scenario(s, "update"),
                   "--json update --yes --no-keep-unit-data --backup-dir saved image.bin");
    }
    // `extra` goes directly in front of the command word, so it has to end in a space, as "--json
    // " does. Without it the tool answers in text. Each call saves to rolled.bin, so a second call
    // in the same test replaces the first one's result.
    Tool_Run rollback(const std::string& from, const std::string& fault = "", const std::string& extra = "") {
        nlohmann::json s = one_camera(chip(), path(from), path("rolled.bin"));
        if (!fault.empty()) s["faults"] = nlohmann::json::parse(fault);
        return run(scenario(s, "rollback"), extra + "rollback saved/zelkora-CAM42-window.json");
    }
    const char* chip() const { return GetParam(); }
    // The window's size in bytes, looked up by chip. It starts at offset 0 of the flash, so the
    // tests compare it with the first window() bytes of an image.
    uint32_t window() const { return zelkora_test::row_of(zelkora_test::kFlashLayouts, chip()).window; }
    // The flash before the update, empty until update() has run. It spans the whole flash, not
    // just the window, so comparing with it also shows stray writes behind the window.
    std::vector<uint8_t> original;
};

// The saved window is checked against two references: the bytes the test itself made, and a dump
// that the tool takes of a camera still holding the original flash. Only then is the updated
// camera rolled back.
TEST_P(Rollback_Test, UpdateThenRollbackGivesBackTheDumpByteForByte) {
    Tool_Run update_run = update();
    ASSERT_EQ(update_run.status, 0) << update_run.err;
    std::vector<uint8_t> updated = read_bytes(path("updated.bin"));
    // If the update had changed nothing, the comparison after the rollback would pass without a
    // single byte having been restored.
    ASSERT_FALSE(updated == original);
    std::vector<uint8_t> saved = read_bytes(path("saved/zelkora-CAM42-window.bin"));
    EXPECT_TRUE(saved == std::vector<uint8_t>(original.begin(), original.begin() + window()));
    nlohmann::json description = nlohmann::json::parse(read_bytes(path("saved/zelkora-CAM42-window.json")));
    EXPECT_EQ(description["size"], window());
    EXPECT_EQ(description["file"], "zelkora-CAM42-window.bin");
    EXPECT_EQ(description["camera"]["serial"], "CAM42");
    EXPECT_EQ(description["camera"]["chip"], chip());
    EXPECT_EQ(description["camera"]["flash_part"], "GD25Q40C");

    // The dump of the original camera, through the tool's own dump.
    Tool_Run dump = run(scenario(one_camera(chip(), path("original.bin"), path("dumped.bin")), "dump"),
                        "--json dump dump.bin");
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The checksum recorded at the update and the one the dump reports come from separate runs
    // over the same bytes, so they have to agree.
    EXPECT_EQ(dump.json()["crc32"], description["crc32"]);

    Tool_Run r = rollback("updated.bin", "", "--json ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json()["outcome"], "rolled back");
    // The report counts the whole window's pieces, whether or not a piece had to be rewritten. The
    // erases counted further down show how many were.
    EXPECT_EQ(r.json()["pieces"], window() / kPiece);
    EXPECT_EQ(r.json()["identity"]["product"], "Virtual Camera");
    std::vector<uint8_t> rolled = read_bytes(path("rolled.bin"));
    EXPECT_TRUE(std::vector<uint8_t>(rolled.begin(), rolled.begin() + window()) ==
                read_bytes(path("dump.bin")));
    EXPECT_TRUE(rolled == original) << "outside the window too, nothing changed";
    // Every piece that differs is erased once and only those: the restart follows the last.
    size_t differing = 0;
    // Compares updated and original flash one piece at a time: p = 1 covers bytes 4096 to 8191.
    // std::equal is true for equal pieces, so the negation adds 1 for each piece that differs.
    for (size_t p = 0; p < window() / kPiece; ++p)
        differing += !std::equal(updated.begin() + static_cast<long>(p * kPiece),
                                 updated.begin() + static_cast<long>((p + 1) * kPiece),
                                 original.begin() + static_cast<long>(p * kPiece));
    size_t erases = 0;
    // Selector 13 with query 1 is the sector erase, the same pair the erase fault matches on.
    // Requests that ended in an error are left out, since they erased nothing.
    for (const auto& e : request_log("rollback")) erases += e.selector == 13 && e.query == 1 && e.error == 0;
    // The extra one is piece 0, erased once to blank it and again when its saved bytes are written
    // at the end. If all 16 pieces of a window differ, 17 erases are expected.
    EXPECT_EQ(erases, differing + 1) << "the start blanked first, then each differing piece";
}

// The update has to save the window before it starts writing: here it ends with status 1, and the
// rollback still finds its files in `saved`.
TEST_P(Rollback_Test, AFailedUpdateIsRolledBack) {
    Tool_Run update_run = update(kDownloadFault);
    ASSERT_EQ(update_run.status, 1) << update_run.err;
    std::vector<uint8_t> left = read_bytes(path("updated.bin"));
    // The fault lets the first data frames through, so the flash must already be altered when the
    // update gives up. Otherwise there would be nothing to roll back.
    ASSERT_FALSE(left == original);
    Tool_Run r = rollback("updated.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/dev/video0 (" + std::string(chip()) + "): rolled back: "), std::string::npos)
        << r.out;
    EXPECT_TRUE(read_bytes(path("rolled.bin")) == original);
}

TEST_P(Rollback_Test, ARollbackCutShortSaysWhatTheCameraHolds) {
    Tool_Run update_run = update();
    ASSERT_EQ(update_run.status, 0) << update_run.err;
    // The fault passes three erases: the blanking of the start, then pieces 1 and 2. The fourth
    // belongs to piece 3 and fails, and so would any erase after it.
    Tool_Run r = rollback("updated.bin", kFourthEraseFault);
    EXPECT_EQ(r.status, 1);
    // The start blanked, pieces 1 and 2 written back, the erase of piece 3 refused.
    size_t pieces = window() / kPiece;
    // Piece 0 counts as differing because it is blank, though its saved bytes are known. For a
    // window of 16 pieces the text reads "2 of 16 pieces as saved; pieces 0, 3-15 differ".
    std::string expected =
        "/dev/video0 (" + std::string(chip()) +
        "): rollback failed: the write of piece 3 failed with status -3; the camera holds 2 of " +
        std::to_string(pieces) + " pieces as saved; pieces 0, 3-" + std::to_string(pieces - 1) +
        " differ; its start (piece 0) blank: at its next restart it comes up in its ROM loader; "
        "retry with: zelkora -d usb-0000:00:14.0-1 rollback saved/zelkora-CAM42-window.json";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    // That is what the camera holds.
    std::vector<uint8_t> rolled = read_bytes(path("rolled.bin"));
    std::vector<uint8_t> updated = read_bytes(path("updated.bin"));
    // Erased flash reads as 0xFF, so a blank start is a full piece of that value.
    EXPECT_TRUE(std::all_of(rolled.begin(), rolled.begin() + kPiece, [](uint8_t b) { return b == 0xFF; }));
    // Bytes 4096 to 12287, which are pieces 1 and 2.
    EXPECT_TRUE(std::equal(rolled.begin() + kPiece, rolled.begin() + 3 * kPiece, original.begin() + kPiece));
    // Runs to the end of the flash, so it covers the untouched pieces of the window and everything
    // behind it.
    EXPECT_TRUE(std::equal(rolled.begin() + 3 * kPiece, rolled.end(), updated.begin() + 3 * kPiece));

    // The retry from there completes.
    write_bytes(path("cut.bin"), rolled);
    // No fault this time, and the camera starts from the half-restored flash. It goes through
    // cut.bin because this run saves to rolled.bin again.
    Tool_Run retry = rollback("cut.bin");
    ASSERT_EQ(retry.status, 0) << retry.err;
    EXPECT_TRUE(read_bytes(path("rolled.bin")) == original);
}

TEST_P(Rollback_Test, AWindowOfAnotherCameraIsRefusedUntouched) {
    Tool_Run update_run = update();
    ASSERT_EQ(update_run.status, 0) << update_run.err;
    std::vector<uint8_t> updated = read_bytes(path("updated.bin"));
    // Calls run() directly because the rollback() helper always presents serial CAM42. The chip is
    // the one the window was saved from, which leaves the serial as the only ground for refusal.
    Tool_Run r = run(scenario(one_camera(chip(), path("updated.bin"), path("other.bin"), "CAM43"), "other"),
                     "rollback saved/zelkora-CAM42-window.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("/dev/video0 (" + std::string(chip()) +
                   "): rollback: saved/zelkora-CAM42-window.json was saved from another camera (serial: "
                   "CAM42 in the file, CAM43 on the camera); nothing was written"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(read_bytes(path("other.bin")) == updated);
    // Comparing the flash would miss an erase followed by a write of the same bytes, so the log is
    // searched as well. Other requests may appear in it: the tool has to ask the camera for its
    // serial.
    for (const auto& e : request_log("other")) EXPECT_FALSE(e.selector == 13 && e.query == 1) << "an erase";
}

// Cut short at each of its piece writes before the last (every erase after the start's
// blanking), a rollback leaves the start erased and says so, as the camera's flash shows.
TEST_F(Tool_Test, ARollbackCutShortBeforeItsLastPieceLeavesTheStartErased) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 93);
    original[0] = 0x89;
    write_bytes(path("original.bin"), original);
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x10000));
    std::filesystem::create_directories(dir / "saved");
    Tool_Run u = run(scenario(one_camera("SPCA2281", path("original.bin"), path("updated.bin")), "update"),
                     "update --yes --no-keep-unit-data --backup-dir saved image.bin");
    ASSERT_EQ(u.status, 0) << u.err;
    std::vector<uint8_t> updated = read_bytes(path("updated.bin"));
    // Erase 0 blanks the start, erases 1 to 15 are pieces 1 to 15, erase 16 is the start's own.
    for (int failing = 1; failing <= 15; ++failing) {
        // Each round starts again from updated.bin, so no round builds on what an earlier one left
        // in cut.bin.
        nlohmann::json s = one_camera("SPCA2281", path("updated.bin"), path("cut.bin"));
        // `skip` is the number of erases let through, and erase 0 is the blanking. With failing =
        // 7, erases 0 to 6 succeed and the erase of piece 7 is the first refused.
        s["faults"] = nlohmann::json::array(
            {{{"errno", "EIO"}, {"count", -1}, {"selector", 13}, {"query", 1}, {"skip", failing}}});
        Tool_Run r = run(scenario(s, "cut"), "rollback saved/zelkora-CAM42-window.json");
        EXPECT_EQ(r.status, 1) << failing;
        std::vector<uint8_t> cut = read_bytes(path("cut.bin"));
        EXPECT_TRUE(std::all_of(cut.begin(), cut.begin() + kPiece, [](uint8_t b) { return b == 0xFF; }))
            << failing;
        // Neighbouring pieces are reported as one range and a lone piece as a single number.
        // Failing at 1 joins piece 0 to the rest as "0-15", failing at 7 gives "0, 7-15", and
        // failing at 15 gives "0, 15".
        std::string differing = failing == 1    ? std::string("0-15")
                                : failing == 15 ? std::string("0, 15")
                                                : "0, " + std::to_string(failing) + "-15";
        // Pieces 1 to failing - 1 are back and piece 0 is blank, so failing = 7 leaves 6 of 16 as
        // saved.
        std::string expected =
            "the write of piece " + std::to_string(failing) + " failed with status -3; the camera holds " +
            std::to_string(failing - 1) + " of 16 pieces as saved; pieces " + differing +
            " differ; its start (piece 0) blank: at its next restart it comes up in its ROM loader";
        EXPECT_NE(r.err.find(expected), std::string::npos) << failing << ": " << r.err;
        // Pieces before the failing one as saved, the failing one and after as the update left them.
        EXPECT_TRUE(
            std::equal(cut.begin() + kPiece, cut.begin() + failing * kPiece, original.begin() + kPiece))
            << failing;
        // Starts at byte 4096 for failing = 1, where the range checked just before is empty, and
        // at byte 61440 for failing = 15. It runs past the window to the end of the flash.
        EXPECT_TRUE(std::equal(cut.begin() + failing * kPiece, cut.end(), updated.begin() + failing * kPiece))
            << failing;
    }
}

// Creates the Rollback_Test cases, one set per entry of kChipFamilies, with family_name supplying
// the suffix that tells them apart in the test output.
INSTANTIATE_TEST_SUITE_P(Families, Rollback_Test, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

// A window saved on one family's camera, offered to a camera of another: refused before a write.
TEST_F(Tool_Test, AWindowOfAnotherFamilyOrChipIsRefused) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 91);
    write_bytes(path("original.bin"), original);
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x17, 0x10000));
    std::filesystem::create_directories(dir / "saved");
    Tool_Run u = run(scenario(one_camera("SPCA2085", path("original.bin"), path("updated.bin")), "update"),
                     "update --yes --backup-dir saved image.bin");
    ASSERT_EQ(u.status, 0) << u.err;
    // The serial is CAM42 in each case, so only the chip can cause the refusal. A chip of another
    // family gets the family message. One that shares the image format gets past that check and is
    // stopped by the comparison of chip names.
    const std::pair<const char*, const char*> cases[] = {
        {"SPCA2281",
         "/dev/video0 (SPCA2281): rollback: saved/zelkora-CAM42-window.json is the flash window of "
         "a SPCA2085 camera of another chip family; nothing was written"},
        {"SPCA2650",
         "/dev/video0 (SPCA2650): rollback: saved/zelkora-CAM42-window.json is the flash window of "
         "a SPCA2085 camera of another chip family; nothing was written"},
        // The same image format, another chip.
        {"SPCA2092",
         "/dev/video0 (SPCA2092): rollback: saved/zelkora-CAM42-window.json was saved from another "
         "camera (chip: SPCA2085 in the file, SPCA2092 on the camera); nothing was written"},
    };
    for (const auto& [chip, expected] : cases) {
        Tool_Run r = run(scenario(one_camera(chip, path("updated.bin"), path("other.bin")), "other"),
                         "rollback saved/zelkora-CAM42-window.json");
        EXPECT_EQ(r.status, 1) << chip;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_TRUE(read_bytes(path("other.bin")) == read_bytes(path("updated.bin"))) << chip;
    }
}

// A saved window that is not what its description says is refused before any request.
TEST_F(Tool_Test, ASavedWindowThatDoesNotMatchItsDescriptionReachesNoCamera) {
    write_bytes(path("original.bin"), pattern(kFlashBytes, 92));
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x8000));
    std::filesystem::create_directories(dir / "saved");
    std::string s = scenario(one_camera("SPCA2281", path("original.bin"), path("after.bin")), "update");
    ASSERT_EQ(run(s, "update --yes --backup-dir saved image.bin").status, 0);
    // The intact window and description are kept in memory, because the cases below overwrite, cut
    // or replace the files on disk.
    std::vector<uint8_t> good = read_bytes(path("saved/zelkora-CAM42-window.bin"));
    std::string text;
    {
        auto bytes = read_bytes(path("saved/zelkora-CAM42-window.json"));
        text.assign(bytes.begin(), bytes.end());
    }
    nlohmann::json description = nlohmann::json::parse(text);
    // `make` spoils one thing in the saved pair, and `expected` is the message after the "zelkora:
    // rollback: " prefix.
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* expected;
    };
    std::vector<uint8_t> flipped = good;
    // One bit changes and the length stays the same, so the size check passes and only the
    // checksum can tell.
    flipped[5000] ^= 1;
    nlohmann::json outside = description;
    // Seen from `saved`, this path leads to original.bin, which exists. The refusal is therefore
    // about the name pointing out of the directory, not about a file that can't be found.
    outside["file"] = "../original.bin";
    nlohmann::json short_window = description;
    // One piece is smaller than the window of any chip family, so the description is refused on
    // its own, while the image file beside it is still intact.
    short_window["size"] = 4096;
    std::vector<Case> cases = {
        {"checksum", [&] { write_bytes(path("saved/zelkora-CAM42-window.bin"), flipped); },
         "saved/zelkora-CAM42-window.bin does not match its checksum; nothing was written"},
        {"size",
         [&] {
             write_bytes(path("saved/zelkora-CAM42-window.bin"),
                         std::vector<uint8_t>(good.begin(), good.begin() + 4096));
         },
         "saved/zelkora-CAM42-window.bin is not the size its description records; nothing was written"},
        {"link",
         [&] {
             // create_symlink fails if the name is taken, so the real file goes first. The link's
             // target is a readable file, which makes the link itself the reason for the refusal.
             std::filesystem::remove(path("saved/zelkora-CAM42-window.bin"));
             std::filesystem::create_symlink(path("original.bin"), path("saved/zelkora-CAM42-window.bin"));
         },
         "saved/zelkora-CAM42-window.bin cannot be read; nothing was written"},
        {"outside", [&] { std::ofstream(path("saved/zelkora-CAM42-window.json")) << outside.dump(); },
         "saved/zelkora-CAM42-window.json names no usable image file; nothing was written"},
        {"window", [&] { std::ofstream(path("saved/zelkora-CAM42-window.json")) << short_window.dump(); },
         "saved/zelkora-CAM42-window.json records no flash window of a chip family; nothing was written"},
        {"not json", [&] { std::ofstream(path("saved/zelkora-CAM42-window.json")) << "{\"version\": 1,"; },
         "saved/zelkora-CAM42-window.json is no saved flash window; nothing was written"},
    };
    for (const Case& c : cases) {
        // After the link case this name is a symlink, and writing through it would overwrite
        // original.bin. Removing it first makes the next line create a regular file again.
        std::filesystem::remove(path("saved/zelkora-CAM42-window.bin"));
        write_bytes(path("saved/zelkora-CAM42-window.bin"), good);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the case changes it and the tool reads it.
        std::ofstream(path("saved/zelkora-CAM42-window.json")) << text;
        c.make();
        std::string other = scenario(one_camera("SPCA2281", path("after.bin"), path("other.bin")), "other");
        Tool_Run r = run(other, "rollback saved/zelkora-CAM42-window.json");
        EXPECT_EQ(r.status, 1) << c.name;
        // The prefix names no device, unlike the refusals that depend on which camera is attached:
        // the files are judged before the camera is asked anything.
        EXPECT_NE(r.err.find(std::string("zelkora: rollback: ") + c.expected), std::string::npos)
            << c.name << r.err;
        // Stricter than looking for erases: not even a read request may have reached the camera.
        EXPECT_TRUE(request_log("other").empty()) << c.name;
        EXPECT_TRUE(read_bytes(path("other.bin")) == read_bytes(path("after.bin"))) << c.name;
    }
}

}  // namespace
