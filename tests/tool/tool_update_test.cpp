// SPDX-License-Identifier: LicenseRef-zelkora
// The zelkora tool as a process on the virtual camera's flash: backup and restore, firmware
// update (refusals, backups, failures and their messages, parallel cameras), the virtual twin.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <tuple>

#include "Chip_Families.h"
#include "Firmware_Fixture.h"
#include "Flash_Layouts.h"
#include "Identification.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// User pieces are counted in units of this size, so piece p starts at p * 4096: piece 46 of the
// SPCA2650, its calibration, starts at 0x2E000.
constexpr size_t kPiece = 4096;
// The size of every pattern used here as a camera's flash, 128 pieces. A chip's window is only the
// first part of it (0x10000 or 0x40000 bytes), so tests that look at the window slice it out
// first.
constexpr size_t kFlashBytes = 0x80000;  // GD25Q40C

// Where each chip keeps its user pieces (by user index) and its 16-byte extended ID.
using Chip_Layout = zelkora_test::Flash_Layout;

// Rows for the chips whose tests name them directly. The family-wide tests look up their row by
// the chip name in their parameter instead.
const Chip_Layout& kSpca2650 = zelkora_test::row_of(zelkora_test::kFlashLayouts, "SPCA2650");
const Chip_Layout& kSpca2281 = zelkora_test::row_of(zelkora_test::kFlashLayouts, "SPCA2281");
const Chip_Layout& kSpca2620 = zelkora_test::row_of(zelkora_test::kFlashLayouts, "SPCA2620");

// Copies n bytes starting at offset at. The range is not checked, so at + n must not exceed
// data.size(); callers comparing a whole window need an image at least that long.
std::vector<uint8_t> slice(const std::vector<uint8_t>& data, size_t at, size_t n) {
    return std::vector<uint8_t>(data.begin() + static_cast<long>(at),
                                data.begin() + static_cast<long>(at + n));
}

// The serial, port and node are fixed here because later expectations spell them out: the serial
// gives the backup names zelkora-CAM42-..., and port 1 gives the location usb-0000:00:14.0-1. The
// flash starts as the contents of image and ends up in save. With two different files, the
// starting state stays available for another run.
nlohmann::json one_camera(const std::string& chip, const std::string& image, const std::string& save) {
    return zelkora_test::scenario_json({zelkora_test::camera_json(
        chip, "/dev/video0",
        {{"usb", {{"serial", "CAM42"}, {"port", "1"}}}, {"flash_image", image}, {"flash_save", save}})});
}

class Backup_Test : public Tool_Test, public testing::WithParamInterface<Chip_Layout> {};

// One backup folder serves four steps that depend on their order: the backup fills bk, a restore
// without --force is refused, a forced one succeeds, and only then is a file in bk damaged, since
// nothing could be restored from it afterwards.
TEST_P(Backup_Test, BackupThenRestoreLeavesTheFlashAsItWas) {
    const Chip_Layout& l = GetParam();
    std::vector<uint8_t> original = pattern(kFlashBytes, 11);
    // Files are written through path(), while the command lines use bare names such as bk. The
    // tool runs in the test's own folder, so both reach the same file.
    write_bytes(path("original.bin"), original);
    Tool_Run backup =
        run(scenario(one_camera(l.chip, path("original.bin"), path("after-backup.bin"))), "--json backup bk");
    ASSERT_EQ(backup.status, 0) << backup.err;
    // A backup may only read: the camera's whole flash must come out byte for byte as it went in.
    EXPECT_EQ(read_bytes(path("after-backup.bin")), original);
    nlohmann::json manifest = nlohmann::json::parse(read_bytes(path("bk/manifest.json")));
    EXPECT_EQ(manifest["version"], 1);
    // One item for each user piece and one more for the extended ID. This must hold before the
    // loop below indexes the items.
    ASSERT_EQ(manifest["items"].size(), l.user_pieces.size() + 1);
    for (size_t i = 0; i < l.user_pieces.size(); ++i) {
        // The pieces are listed in user index order, so item i can be compared with the flash
        // piece that the layout gives for index i.
        EXPECT_EQ(manifest["items"][i]["index"], i);
        EXPECT_EQ(read_bytes(path("bk/" + manifest["items"][i]["file"].get<std::string>())),
                  slice(original, l.user_pieces[i] * kPiece, kPiece))
            << "user piece " << i;
    }
    // The extended ID lies inside a piece, so its address is the start of that piece plus an
    // offset. On the SPCA2650 that is piece 47 with offset 0, or 0x2F000.
    EXPECT_EQ(read_bytes(path("bk/exid.bin")), slice(original, l.exid_piece * kPiece + l.exid_offset, 16));

    // Another camera state: every backed-up byte differs. Restore brings back the original.
    std::vector<uint8_t> changed = original;
    // Only the user pieces and the extended ID are altered. The rest stays as in the original, so
    // the later comparison of the whole flash also shows that a restore writes nothing outside
    // them.
    std::vector<uint8_t> other = pattern(kFlashBytes, 12);
    for (size_t p : l.user_pieces)
        std::copy_n(other.begin() + static_cast<long>(p * kPiece), kPiece,
                    changed.begin() + static_cast<long>(p * kPiece));
    // Flipping all eight bits makes each of the 16 bytes differ whatever the pattern holds, for
    // example 0x5A becomes 0xA5. The refusal below depends on the ID being different.
    for (size_t i = 0; i < 16; ++i) changed[l.exid_piece * kPiece + l.exid_offset + i] ^= 0xFF;
    write_bytes(path("changed.bin"), changed);
    // Its extended ID differs from the backup's: the camera is taken for another one, and only
    // --force writes the backup to it.
    Tool_Run refused_id =
        run(scenario(one_camera(l.chip, path("changed.bin"), path("kept.bin"))), "restore bk");
    EXPECT_EQ(refused_id.status, 1);
    EXPECT_NE(refused_id.err.find("restore: the backup is of another camera (extended ID "),
              std::string::npos)
        << refused_id.err;
    // The refusal must come before the first write, so even the pieces that do not hold the ID are
    // still the changed ones.
    EXPECT_TRUE(read_bytes(path("kept.bin")) == changed);
    Tool_Run restore =
        run(scenario(one_camera(l.chip, path("changed.bin"), path("restored.bin"))), "restore --force bk");
    ASSERT_EQ(restore.status, 0) << restore.err;
    // The whole flash is compared, not just the restored ranges: the user pieces and the ID are
    // back, and their surroundings were not disturbed.
    EXPECT_TRUE(read_bytes(path("restored.bin")) == original);

    // A file that no longer matches its checksum stops the restore before any write.
    std::vector<uint8_t> tampered = read_bytes(path("bk/piece-1.bin"));
    // A single flipped bit leaves the file's size as it was, so only the checksum can reveal it.
    tampered[100] ^= 1;
    write_bytes(path("bk/piece-1.bin"), tampered);
    // The camera starts from the changed state again, where any piece written before the check
    // would show up as original bytes. Passing --force proves that it overrides the extended ID
    // check but not the checksum.
    Tool_Run refused =
        run(scenario(one_camera(l.chip, path("changed.bin"), path("refused.bin"))), "restore --force bk");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("does not match its size and checksum"), std::string::npos) << refused.err;
    EXPECT_TRUE(read_bytes(path("refused.bin")) == changed);
}

INSTANTIATE_TEST_SUITE_P(Chips, Backup_Test, testing::Values(kSpca2650, kSpca2281, kSpca2620),
                         [](const testing::TestParamInfo<Chip_Layout>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique within the suite, which the chip names
                             // satisfy.
                             return std::string(info.param.chip);
                         });

TEST_F(Tool_Test, CalibrationAndExtendedIdRoundTripThroughFiles) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 21);
    write_bytes(path("original.bin"), original);
    std::vector<uint8_t> calibration = pattern(kPiece, 22);
    std::vector<uint8_t> exid = pattern(16, 23);
    write_bytes(path("calib.bin"), calibration);
    write_bytes(path("exid.bin"), exid);
    // The scenario refers to its files by path, so one string serves every run below. Each run
    // starts from whatever original.bin holds at that moment.
    std::string s = scenario(one_camera("SPCA2650", path("original.bin"), path("after.bin")));
    ASSERT_EQ(run(s, "calib restore calib.bin").status, 0);
    std::vector<uint8_t> after = read_bytes(path("after.bin"));
    EXPECT_EQ(slice(after, 46 * kPiece, kPiece), calibration);
    // A run leaves its result in after.bin but reads original.bin. Copying the result back lets
    // the next command see the camera with the restored calibration.
    write_bytes(path("original.bin"), after);
    Tool_Run w = run(s, "exid write exid.bin");
    ASSERT_EQ(w.status, 0) << w.err;
    after = read_bytes(path("after.bin"));
    EXPECT_EQ(slice(after, 47 * kPiece, 16), exid);
    // The ID takes 16 bytes of a 4096-byte piece. The other 4080 must survive the write, so a
    // piece that is erased and rewritten has to get them back.
    EXPECT_EQ(slice(after, 47 * kPiece + 16, kPiece - 16), slice(original, 47 * kPiece + 16, kPiece - 16));
    // Carries the new ID forward as well, so that the two read-back commands below find both
    // values on the camera.
    write_bytes(path("original.bin"), after);
    // Read back into files that are never overwritten.
    ASSERT_EQ(run(s, "calib backup calib.bin").status, 0);
    // calib.bin still exists as the input of the restore above, so the backup goes to the next
    // name, with .1 appended, and leaves the first file alone.
    EXPECT_EQ(read_bytes(path("calib.bin.1")), calibration);
    Tool_Run show = run(s, "--json exid show");
    ASSERT_EQ(show.status, 0) << show.err;
    // Two hex digits for each of the 16 bytes, with no separators. The decoding loop below relies
    // on an even length.
    EXPECT_EQ(show.json()["data"].get<std::string>().size(), 32u);
    std::vector<uint8_t> shown;
    std::string hex = show.json()["data"];
    // Takes two digits at a time, so the text 0a1f gives the bytes 10 and 31.
    for (size_t i = 0; i < hex.size(); i += 2)
        shown.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(shown, exid);
    // A file of the wrong size is refused before anything is written.
    write_bytes(path("short.bin"), pattern(4095, 1));
    // 4095 bytes is one short of a piece, the closest wrong size below the right one.
    EXPECT_EQ(run(s, "calib restore short.bin").status, 1);
    // Compared with the state after the last write, which is also what original.bin held when this
    // run began.
    EXPECT_EQ(read_bytes(path("after.bin")), after);
}

TEST_F(Tool_Test, DumpReadsTheChipsFlashWindowWithItsChecksum) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 31);
    write_bytes(path("original.bin"), original);
    Tool_Run r = run(scenario(one_camera("SPCA2281", path("original.bin"), path("after.bin"))),
                     "--json dump flash.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> dump = read_bytes(path("flash.bin"));
    // The chip has 0x80000 bytes of flash, but the dump stops at the end of the SPCA2281's window,
    // 0x10000 bytes from the start.
    EXPECT_EQ(dump, slice(original, 0, 0x10000));
    EXPECT_EQ(r.json()["size"], 0x10000);
    EXPECT_EQ(r.json()["crc32"].get<std::string>().size(), 8u);
}

// Each family's dump is its chip's flash window: 0x40000 for the signature-image chips, 0x10000
// for the chip-byte ones.
TEST_F(Tool_Test, DumpSizeIsEachFamilysWindow) {
    // The sizes are written out here rather than taken from the layout table, so the tool is
    // checked against figures that do not come from that table.
    const std::pair<const char*, size_t> windows[] = {{"SPCA2620", 0x10000}, {"SPCA2650", 0x40000},
                                                      {"SPCA2281", 0x10000}, {"SPCA2085", 0x10000},
                                                      {"SPCA2092", 0x10000}, {"SPCA2282", 0x40000}};
    write_bytes(path("original.bin"), pattern(kFlashBytes, 32));
    // Each chip dumps into a file named after it. One shared name would already exist from the
    // second round on, and the size read back could be that of an earlier chip.
    for (const auto& [chip, window] : windows) {
        Tool_Run r = run(scenario(one_camera(chip, path("original.bin"), path("after.bin"))),
                         "--json dump " + std::string(chip) + ".bin");
        ASSERT_EQ(r.status, 0) << chip << r.err;
        EXPECT_EQ(r.json()["size"], window) << chip;
        EXPECT_EQ(read_bytes(path(std::string(chip) + ".bin")).size(), window) << chip;
    }
}

// ---- Update ------------------------------------------------------------------------------

struct Refusal_Case {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* chip;
    // A function rather than the bytes themselves, so an image is built when its test runs and not
    // while the suite is being registered. The lambdas in the case lists convert to this pointer
    // because they capture nothing.
    std::vector<uint8_t> (*image)();
};

class Refusal_Test : public Tool_Test, public testing::WithParamInterface<Refusal_Case> {};

// The refusal has to rest on the image and the identified chip alone. Three things show it: the
// message, the unchanged flash, and a request log with nothing in it beyond the identification.
TEST_P(Refusal_Test, AnImageForAnotherChipReachesNoCamera) {
    const Refusal_Case& c = GetParam();
    std::vector<uint8_t> original = pattern(kFlashBytes, 41);
    write_bytes(path("original.bin"), original);
    write_bytes(path("image.bin"), c.image());
    // Kept as JSON rather than only as a scenario file, because the expected identification
    // requests are worked out from this same description.
    nlohmann::json s = one_camera(c.chip, path("original.bin"), path("after.bin"));
    Tool_Run r = run(scenario(s), "update --yes image.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("not for ") + c.chip + "; nothing was sent to the camera"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_bytes(path("after.bin")) == original);
    // Beyond identifying the camera, not one request.
    zelkora_test::expect_identification_only(request_log(), zelkora_test::identification_requests(s));
}

// Covers a mismatch in both directions between the two image kinds, and one within a kind: a
// chip-byte image with 0x17 on the SPCA2620, whose accepted images in this file carry 0x26.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal_Test,
    testing::Values(Refusal_Case{"SignatureImageOnSpca2281", "SPCA2281",
                                 [] { return zelkora_test::signature_image(0x34001); }},
                    Refusal_Case{"Spca2281ImageOnSpca2650", "SPCA2650",
                                 [] { return zelkora_test::chip_byte_image(0x16, 0x4000); }},
                    Refusal_Case{"Spca2085ImageOnSpca2620", "SPCA2620",
                                 [] { return zelkora_test::chip_byte_image(0x17, 0x4000); }}),
    [](const testing::TestParamInfo<Refusal_Case>& info) { return std::string(info.param.name); });

struct Update_Case {
    const char* name;
    // Supplies the expected addresses as well as the chip's name, so one test body fits chips with
    // different windows and calibration places.
    Chip_Layout layout;
    std::vector<uint8_t> (*image)();
};

class Update_Test : public Tool_Test, public testing::WithParamInterface<Update_Case> {};

// Follows a successful update from the outside: first the JSON lines in their order, then the two
// backup files, and last the flash, rebuilt here from the image and the old unit data and compared
// over the whole window.
TEST_P(Update_Test, SavesTheBackupsUpdatesAndFindsTheCameraAgain) {
    const Update_Case& c = GetParam();
    std::vector<uint8_t> original = pattern(kFlashBytes, 51);
    write_bytes(path("original.bin"), original);
    std::vector<uint8_t> image = c.image();
    write_bytes(path("image.bin"), image);
    std::filesystem::create_directories(dir / "saved");
    Tool_Run r = run(scenario(one_camera(c.layout.chip, path("original.bin"), path("after.bin"))),
                     "--json update --yes --backup-dir saved image.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = r.json_lines();
    // At least one progress line and the result. The result comes last, which back() below relies
    // on.
    ASSERT_GE(lines.size(), 2u);
    const nlohmann::json& result = lines.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["status"], 0);
    EXPECT_EQ(result["state"], "updated");
    // Back as a new USB device at the same location, the same chip running.
    EXPECT_EQ(result["identity"]["chip"], c.layout.chip);
    EXPECT_EQ(result["identity"]["usb_location"], "usb-0000:00:14.0-1");
    // The location belongs to the port and stays the same, but a device that restarts and
    // enumerates again gets a new number. A result still showing 2 would describe the camera as it
    // was before the update.
    EXPECT_NE(result["identity"]["devnum"], 2);
    EXPECT_EQ(result["identity"]["product"], "Virtual Camera");
    // Starts below zero so that a first progress line of 0 percent passes the comparison.
    int last = -1;
    // The bound i + 1 leaves out the last line, which is the result and has no percent.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["event"], "progress");
        // Equal values may repeat, but the percentage must not fall, even when the tool moves from
        // one stage of the update to the next.
        EXPECT_GE(lines[i]["percent"].get<int>(), last);
        last = lines[i]["percent"];
    }
    EXPECT_EQ(last, 100);
    // The backups hold what the camera held before.
    EXPECT_EQ(read_bytes(path("saved/zelkora-CAM42-calibration.bin")),
              slice(original, c.layout.user_pieces[0] * kPiece, kPiece));
    EXPECT_EQ(read_bytes(path("saved/zelkora-CAM42-exid.bin")),
              slice(original, c.layout.exid_piece * kPiece + c.layout.exid_offset, 16));
    // The window is the image's, but for the calibration piece and extended ID written back.
    std::vector<uint8_t> after = read_bytes(path("after.bin"));
    ASSERT_EQ(after.size(), kFlashBytes);
    // Starting from the flash as found gives the vector its full size. The window part is then
    // rebuilt completely, so nothing compared below comes from this copy.
    std::vector<uint8_t> expected = after;
    // The window beyond the image is expected to read 0x00, not the 0xFF of erased flash. For the
    // 0x34001-byte image in a 0x40000-byte window, that is 0x34001 to 0x3FFFF.
    std::fill(expected.begin(), expected.begin() + c.layout.window, 0x00);
    std::copy(image.begin(), image.end(), expected.begin());
    // The unit data is laid over the image, so this has to follow the copy above. On the SPCA2650
    // the calibration at 0x2E000 lies inside the 0x34001-byte image, and the camera's own bytes
    // must win there.
    const size_t calibration = c.layout.user_pieces[0] * kPiece;
    std::copy_n(original.begin() + static_cast<long>(calibration), kPiece,
                expected.begin() + static_cast<long>(calibration));
    std::copy_n(original.begin() + static_cast<long>(c.layout.exid_address()), 16,
                expected.begin() + static_cast<long>(c.layout.exid_address()));
    // Only the window is compared. The flash above it is outside what this test states.
    EXPECT_TRUE(slice(after, 0, c.layout.window) == slice(expected, 0, c.layout.window));
    EXPECT_EQ(result["kept"]["calibration"], "written back and verified");
    EXPECT_EQ(result["kept"]["exid"], "written back and verified");
}

// The 0x34001-byte image is one byte longer than 52 whole pieces (0x34000), so its last byte falls
// in a piece of its own and a length rounded down to pieces would lose it. The 0x8000-byte images
// fill half of their 0x10000-byte window, which exercises the zero fill.
INSTANTIATE_TEST_SUITE_P(
    Chips, Update_Test,
    testing::Values(
        Update_Case{"Spca2650", kSpca2650, [] { return zelkora_test::signature_image(0x34001); }},
        Update_Case{"Spca2281", kSpca2281, [] { return zelkora_test::chip_byte_image(0x16, 0x8000); }},
        Update_Case{"Spca2620", kSpca2620, [] { return zelkora_test::chip_byte_image(0x26, 0x8000); }}),
    [](const testing::TestParamInfo<Update_Case>& info) { return std::string(info.param.name); });

// The declined runs and the confirmed one share a scenario. The camera always starts from
// original.bin, which no run writes, so a declined run cannot influence the next.
TEST_F(Tool_Test, UpdateAsksForConfirmationAndTouchesNothingWithoutIt) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 52);
    write_bytes(path("original.bin"), original);
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x4000));
    std::string s = scenario(one_camera("SPCA2281", path("original.bin"), path("after.bin")));
    for (const char* answer : {"n\n", "", "no\n"}) {
        Tool_Run r = run(s, "update image.bin", answer);
        EXPECT_EQ(r.status, 1) << answer;
        // The question goes to standard error, which leaves standard output to the results. It
        // names the node and the chip, so the user sees which camera is meant before answering.
        EXPECT_NE(r.err.find("Update /dev/video0 (SPCA2281) with "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not confirmed; no camera was changed"), std::string::npos) << r.err;
        EXPECT_TRUE(read_bytes(path("after.bin")) == original);
    }
    // The counterpart of the loop: with the same command and camera, a yes is enough to let the
    // update through, so the refusals above were due to the answer.
    Tool_Run yes = run(s, "update image.bin", "y\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    // Only the image's own 0x4000 bytes are compared. What follows in the window is fill and the
    // camera's kept data.
    EXPECT_EQ(slice(read_bytes(path("after.bin")), 0, 0x4000), zelkora_test::chip_byte_image(0x16, 0x4000));
}

struct Failure_Case {
    const char* name;
    const char* chip;
    // Decides where the fault goes in the scenario: "faults" is a list at the top level, and any
    // other key becomes a property of the first camera.
    const char* fault_key;
    const char* fault;  // JSON
    std::vector<uint8_t> (*image)();
    // The status number that the failure message quotes. The tool's own exit status is 1 in each
    // case.
    int status;
    // The words expected right after "the camera is ". They have to match the tool's message
    // exactly.
    const char* state;
};

class Failure_Test : public Tool_Test, public testing::WithParamInterface<Failure_Case> {};

// Runs a failing update, then feeds the flash it left behind to a second camera without the fault.
// This checks the message and also that the command it recommends really gets the camera out of
// that state.
TEST_P(Failure_Test, SaysWhatStateTheCameraIsInAndTheRetryWorks) {
    const Failure_Case& c = GetParam();
    std::vector<uint8_t> original = pattern(kFlashBytes, 61);
    original[0] = 0x89;  // a start that boots
    write_bytes(path("original.bin"), original);
    std::vector<uint8_t> image = c.image();
    write_bytes(path("image.bin"), image);
    nlohmann::json s = one_camera(c.chip, path("original.bin"), path("after.bin"));
    // A fault list applies to the scenario as a whole and a read-back fault to one camera, so the
    // two go to different places in the JSON.
    if (std::string(c.fault_key) == "faults")
        s["faults"] = nlohmann::json::parse(c.fault);
    else
        s["cameras"][0][c.fault_key] = nlohmann::json::parse(c.fault);
    Tool_Run r = run(scenario(s), "update --yes image.bin");
    EXPECT_EQ(r.status, 1);
    // The suggested retry names the USB location instead of the node, because the location follows
    // the port and stays valid if the camera comes back under another node.
    std::string expected = std::string("/dev/video0 (") + c.chip + "): update failed (status " +
                           std::to_string(c.status) + "); the camera is " + c.state +
                           "; retry with: zelkora update -d usb-0000:00:14.0-1 " + path("image.bin");
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path("image.bin") + "; its calibration and extended ID as they were are saved in "
                                             "./zelkora-CAM42-calibration.bin and ./zelkora-CAM42-exid.bin"),
              std::string::npos)
        << r.err;
    std::vector<uint8_t> after = read_bytes(path("after.bin"));
    // After a failure the first piece must not be that of the new image. A complete-looking start
    // in front of an unverified remainder could let the chip boot a half-written firmware.
    EXPECT_FALSE(slice(after, 0, kPiece) == slice(image, 0, kPiece)) << "an unverified start";

    // The retry, on the camera as the failure left it and without the fault, completes.
    write_bytes(path("left.bin"), after);
    Tool_Run retry = run(scenario(one_camera(c.chip, path("left.bin"), path("retried.bin")), "retry"),
                         "update --yes -d usb-0000:00:14.0-1 " + path("image.bin"));
    EXPECT_EQ(retry.status, 0) << retry.err;
    // Covers the image's full length. On the SPCA2650 that includes the calibration piece at
    // 0x2E000 and the ID at 0x2F000, so the image's own bytes are expected there; the camera's
    // data from before the failure is in the files the first run saved.
    EXPECT_TRUE(slice(read_bytes(path("retried.bin")), 0, image.size()) == image);
}

// The first case falsifies one read-back byte, at 20480, the start of piece 5. The other two fail
// SET_CUR (query 1) on selector 15, with the skip of 4 placing the error after the download has
// begun and the count of -1 keeping it in force. The same fault leads to different endings: the
// SPCA2281 goes on running its old firmware, while the SPCA2620 is left in its ROM loader.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure_Test,
    testing::Values(Failure_Case{"ReadBackDifferenceOnSpca2650", "SPCA2650", "corrupt_readback",
                                 R"({"first": 20480, "last": 20480})",
                                 [] { return zelkora_test::signature_image(0x34001); }, -1,
                                 "in its ROM loader: it runs no firmware until an update completes"},
                    Failure_Case{"RequestFailureOnSpca2281", "SPCA2281", "faults",
                                 R"([{"errno": "EIO", "count": -1, "selector": 15, "query": 1, "skip": 4}])",
                                 [] { return zelkora_test::chip_byte_image(0x16, 0x8000); }, -3,
                                 "running its old firmware, but the start of its stored image is blank: at "
                                 "its next restart it comes up in its ROM loader"},
                    Failure_Case{"RequestFailureOnSpca2620", "SPCA2620", "faults",
                                 R"([{"errno": "EIO", "count": -1, "selector": 15, "query": 1, "skip": 4}])",
                                 [] { return zelkora_test::chip_byte_image(0x26, 0x8000); }, -3,
                                 "in its ROM loader: it runs no firmware until an update completes"}),
    [](const testing::TestParamInfo<Failure_Case>& info) { return std::string(info.param.name); });

// ---- The camera's own data across an update ----------------------------------------------

class Keep_Unit_Data_Test : public Tool_Test, public testing::WithParamInterface<const char*> {};

// Updates the same starting flash twice, once by default and once with --no-keep-unit-data, so
// that the flag is the only difference between the two results.
TEST_P(Keep_Unit_Data_Test, CalibrationAndExtendedIdReadBackAsBeforeOrAsTheImageHasThem) {
    const Chip_Layout& l = zelkora_test::row_of(zelkora_test::kFlashLayouts, GetParam());
    std::vector<uint8_t> original = pattern(kFlashBytes, 81);
    original[0] = 0x89;
    write_bytes(path("original.bin"), original);
    // An image that fills the whole window, so that it has its own bytes where the unit's are.
    std::vector<uint8_t> image = zelkora_test::image_for(l.chip);
    // The chips with the larger window get an image of the full 0x40000 bytes in place of their
    // usual one. The slices of the image below reach to the end of the window, so it must not be
    // shorter.
    if (l.window == 0x40000) image = zelkora_test::signature_image(0x40000);
    write_bytes(path("image.bin"), image);
    const size_t calibration = l.user_pieces[0] * kPiece;
    // A condition of the test itself: if the image held the same bytes as the camera here, keeping
    // the data and replacing it would look alike and the checks below would prove nothing.
    ASSERT_NE(slice(image, calibration, kPiece), slice(original, calibration, kPiece));
    ASSERT_NE(slice(image, l.exid_address(), 16), slice(original, l.exid_address(), 16));

    Tool_Run kept =
        run(scenario(one_camera(l.chip, path("original.bin"), path("kept.bin"))), "update --yes image.bin");
    ASSERT_EQ(kept.status, 0) << kept.err;
    std::vector<uint8_t> after = read_bytes(path("kept.bin"));
    EXPECT_EQ(slice(after, calibration, kPiece), slice(original, calibration, kPiece));
    EXPECT_EQ(slice(after, l.exid_address(), 16), slice(original, l.exid_address(), 16));
    // Everything else of the window is the image's.
    EXPECT_EQ(slice(after, 0, 0x1000), slice(image, 0, 0x1000));
    EXPECT_NE(kept.out.find(": updated; camera back as /dev/video0"), std::string::npos) << kept.out;
    EXPECT_NE(
        kept.out.find("; calibration piece written back and verified; extended ID written back and verified"),
        std::string::npos)
        << kept.out;

    // Starts from original.bin again, not from the result of the first run, so the camera still
    // has its own data to lose.
    Tool_Run replaced = run(scenario(one_camera(l.chip, path("original.bin"), path("replaced.bin"))),
                            "update --yes --no-keep-unit-data image.bin");
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    after = read_bytes(path("replaced.bin"));
    // Without the write-back no exception is left: the whole window equals the image, the
    // calibration and ID ranges included.
    EXPECT_EQ(slice(after, 0, l.window), slice(image, 0, l.window));
    EXPECT_NE(replaced.out.find("; calibration and extended ID as the image has them"), std::string::npos)
        << replaced.out;
}

// An erased or cleared calibration piece and extended ID are no unit data: nothing is saved,
// a note says so, and nothing is written back over what the image brings.
TEST_P(Keep_Unit_Data_Test, ABlankBackupIsNothingToKeep) {
    const Chip_Layout& l = zelkora_test::row_of(zelkora_test::kFlashLayouts, GetParam());
    std::vector<uint8_t> original = pattern(kFlashBytes, 82);
    original[0] = 0x89;
    const size_t calibration = l.user_pieces[0] * kPiece;
    // The two blank values are split over the two items: the calibration reads as erased flash
    // (0xFF) and the ID as cleared (0x00). Each note must then name the value it found.
    std::fill_n(original.begin() + static_cast<long>(calibration), kPiece, 0xFF);
    std::fill_n(original.begin() + static_cast<long>(l.exid_address()), 16, 0x00);
    write_bytes(path("original.bin"), original);
    std::vector<uint8_t> image = zelkora_test::image_for(l.chip);
    if (l.window == 0x40000) image = zelkora_test::signature_image(0x40000);
    write_bytes(path("image.bin"), image);
    Tool_Run r =
        run(scenario(one_camera(l.chip, path("original.bin"), path("after.bin"))), "update --yes image.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("update: the calibration piece reads all 0xFF: nothing to keep, not saved"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("update: the extended ID reads all 0x00: nothing to keep, not saved"),
              std::string::npos)
        << r.err;
    // No file may appear at all. A saved blank backup could later be restored over a good
    // calibration.
    EXPECT_FALSE(std::filesystem::exists(path("zelkora-CAM42-calibration.bin")));
    EXPECT_FALSE(std::filesystem::exists(path("zelkora-CAM42-exid.bin")));
    // The whole window is the image's although --no-keep-unit-data was not given, since writing
    // blank data back would have wiped the image's bytes in those ranges.
    EXPECT_EQ(slice(read_bytes(path("after.bin")), 0, l.window), slice(image, 0, l.window));
    EXPECT_NE(r.out.find("; calibration piece nothing to keep; extended ID nothing to keep"),
              std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Families, Keep_Unit_Data_Test, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

// ---- The retry from every state a failed update leaves on USB --------------------------------

struct Left_State {
    // Joined to the chip name to form the test's name, so it has to differ between the states.
    const char* name;
    bool rom_loader;      // the camera is in its ROM loader
    size_t blank_bytes;   // flash bytes from 0 that the failure left blank
    uint8_t blank_value;  // 0x00: the start cleared by the ROM code; 0xFF: erased
};

// Combines both kinds of blank start, two cleared bytes or one erased piece of 0x1000 bytes, with
// both places the camera can be in: still running its firmware, or already in its ROM loader.
const Left_State kLeftStates[] = {
    {"StartClearedRunning", false, 2, 0x00},
    {"FirstSectorErasedRunning", false, 0x1000, 0xFF},
    {"StartClearedInRomLoader", true, 2, 0x00},
    {"PieceZeroBlankInRomLoader", true, 0x1000, 0xFF},
};

class Retry_Test : public Tool_Test,
                   public testing::WithParamInterface<std::tuple<const char*, Left_State>> {};

// Puts a camera directly into a state a failed update can leave, instead of provoking the failure,
// so that every family is tried with every state.
TEST_P(Retry_Test, ThePrintedRetryBringsTheVerifiedNewImageAndKeepsTheUnitsData) {
    const Chip_Layout& l = zelkora_test::row_of(zelkora_test::kFlashLayouts, std::get<0>(GetParam()));
    const Left_State& state = std::get<1>(GetParam());
    std::vector<uint8_t> left = pattern(kFlashBytes, 83);
    // Only the start is blanked. The calibration and the ID keep their pattern, so they count as
    // data the retry has to preserve.
    std::fill_n(left.begin(), state.blank_bytes, state.blank_value);
    write_bytes(path("left.bin"), left);
    std::vector<uint8_t> image = zelkora_test::image_for(l.chip);
    write_bytes(path("image.bin"), image);
    nlohmann::json s = one_camera(l.chip, path("left.bin"), path("after.bin"));
    s["cameras"][0]["rom_loader"] = state.rom_loader;
    // The retry exactly as a failure prints it, confirmed on standard input.
    Tool_Run r = run(scenario(s), "update -d usb-0000:00:14.0-1 " + path("image.bin"), "y\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/dev/video0 (" + std::string(l.chip) + "): updated; camera back as /dev/video0"),
              std::string::npos)
        << r.out;
    std::vector<uint8_t> after = read_bytes(path("after.bin"));
    const size_t calibration = l.user_pieces[0] * kPiece;
    // The window is built from nothing in three layers: zeros, the image, then the unit data. The
    // order matters because the later layers overwrite the earlier ones; the image must fit in the
    // window, as it is copied into a vector of that size.
    std::vector<uint8_t> expected(l.window, 0x00);
    std::copy(image.begin(), image.end(), expected.begin());
    std::copy_n(left.begin() + static_cast<long>(calibration), kPiece,
                expected.begin() + static_cast<long>(calibration));
    std::copy_n(left.begin() + static_cast<long>(l.exid_address()), 16,
                expected.begin() + static_cast<long>(l.exid_address()));
    EXPECT_TRUE(slice(after, 0, l.window) == expected);
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndStates, Retry_Test,
                         testing::Combine(testing::ValuesIn(zelkora_test::kChipFamilies),
                                          testing::ValuesIn(kLeftStates)),
                         [](const testing::TestParamInfo<std::tuple<const char*, Left_State>>& info) {
                             // Both parts are needed for a unique name, for example
                             // SPCA2281StartClearedRunning.
                             return std::string(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// A parallel update tells each camera's outcome in the words of an update of one camera: where
// its backups went, and what came back.
TEST_F(Tool_Test, ParallelAndSingleUpdatesSayTheSameOfEachCamera) {
    // The same two cameras are updated first singly and then together, and both runs are held to
    // the texts built by one function, so the wording cannot drift apart between them.
    nlohmann::json s = zelkora_test::scenario_json({});
    for (int i = 0; i < 2; ++i)
        s["cameras"].push_back(
            {{"chip", "SPCA2281"},
             {"node", "/dev/video" + std::to_string(2 * i)},
             {"usb", {{"serial", "PAR" + std::to_string(i)}, {"port", std::to_string(i + 1)}}}});
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x4000));
    // One backup folder for each run, so that files saved by the single update cannot pass for
    // those of the parallel one.
    std::filesystem::create_directories(dir / "one");
    std::filesystem::create_directories(dir / "all");
    std::string scenario_path = scenario(s);
    // The cameras' flash is erased: their calibration piece and extended ID are nothing to keep.
    auto said = [](const std::string& camera, const std::string& folder, const std::string& serial) {
        const std::string who = "zelkora: " + camera + " (SPCA2281): update: ";
        // The first element is for standard error and the second for standard output. The three
        // notes form one string, so a search for it succeeds only if they stand directly after one
        // another; in the parallel run, lines of the other camera must not come between them.
        return std::vector<std::string>{
            who + "the calibration piece reads all 0xFF: nothing to keep, not saved\n" + who +
                "the extended ID reads all 0xFF: nothing to keep, not saved\n" + who +
                "the flash window saved to " + folder + "/zelkora-" + serial + "-window.json\n",
            camera + " (SPCA2281): updated; camera back as " + camera +
                ", bcdDevice 0100, Virtual Camera; calibration piece nothing to keep; extended ID nothing to "
                "keep\n"};
    };
    // Selects the second camera by its serial. It is the one at /dev/video2, as the nodes are
    // numbered 0 and 2.
    Tool_Run single = run(scenario_path, "-d PAR1 update --yes --backup-dir one image.bin");
    ASSERT_EQ(single.status, 0) << single.err;
    std::vector<std::string> one = said("/dev/video2", "one", "PAR1");
    EXPECT_NE(single.err.find(one[0]), std::string::npos) << single.err;
    // Compared as a whole: a single update prints this one line on standard output and nothing
    // else.
    EXPECT_EQ(single.out, one[1]);

    Tool_Run all = run(scenario_path, "--all update --yes --backup-dir all image.bin");
    ASSERT_EQ(all.status, 0) << all.err;
    for (auto [camera, serial] :
         {std::pair<std::string, std::string>{"/dev/video0", "PAR0"}, {"/dev/video2", "PAR1"}}) {
        std::vector<std::string> words = said(camera, "all", serial);
        // Searched for rather than compared, because the output holds both cameras and their order
        // depends on which is ready first.
        EXPECT_NE(all.err.find(words[0]), std::string::npos) << all.err;
        EXPECT_NE(all.out.find(words[1]), std::string::npos) << all.out;
        EXPECT_TRUE(std::filesystem::exists(dir / ("all/zelkora-" + serial + "-window.bin")));
    }
}

// A camera whose process stops before its update begins (here its calibration cannot be read,
// so nothing is written to it) still has its result line, with the error it gave.
TEST_F(Tool_Test, ParallelUpdateGivesEveryCameraAResultLine) {
    nlohmann::json s = zelkora_test::scenario_json({});
    for (int i = 0; i < 2; ++i)
        s["cameras"].push_back(
            {{"chip", "SPCA2281"},
             {"node", "/dev/video" + std::to_string(2 * i)},
             {"usb", {{"serial", "PAR" + std::to_string(i)}, {"port", std::to_string(i + 1)}}}});
    // Every GET_CUR of the frame-data control of the second camera fails: its piece reads.
    s["faults"] = {{{"errno", "EIO"}, {"count", -1}, {"camera", 1}, {"selector", 15}, {"query", 0x81}}};
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x4000));
    Tool_Run r = run(scenario(s), "--all --json update --yes image.bin");
    // One failed camera makes the whole run fail, even though the other one was updated.
    EXPECT_EQ(r.status, 1) << r.err;
    // Keyed by serial because the order of the result lines depends on which process ends first.
    // Two entries also prove that both cameras reported.
    std::map<std::string, nlohmann::json> results;
    for (const auto& line : r.json_lines())
        if (line["event"] == "result") results[line["camera"]["serial"].get<std::string>()] = line;
    ASSERT_EQ(results.size(), 2u) << r.out;
    EXPECT_EQ(results["PAR0"]["status"], 0);
    EXPECT_EQ(results["PAR0"]["state"], "updated");
    EXPECT_EQ(results["PAR1"]["camera"]["node"], "/dev/video2");
    // A camera whose update never began reports its process's exit code and error text. It has no
    // status, which would suggest that an update had run; the last check in this test confirms
    // that.
    EXPECT_EQ(results["PAR1"]["exit_code"], 1);
    EXPECT_NE(
        results["PAR1"]["error"].get<std::string>().find("backup failed, nothing was written to the camera"),
        std::string::npos)
        << results["PAR1"].dump();
    EXPECT_FALSE(results["PAR1"].contains("status"));
}

// Real time: each download takes about a second, so the overlap is plain on the wall clock.
TEST_F(Tool_Test, TwoCamerasUpdateInParallel) {
    nlohmann::json camera = {{"chip", "SPCA2281"}, {"restart_delay_ms", 100}};
    // The false turns on real time, which this test needs because it compares the start and end
    // times of the two downloads.
    nlohmann::json s = zelkora_test::scenario_json({}, false);
    for (int i = 0; i < 2; ++i) {
        camera["node"] = "/dev/video" + std::to_string(i);
        camera["usb"] = {{"serial", "PAR" + std::to_string(i)}, {"port", std::to_string(i + 1)}};
        s["cameras"].push_back(camera);
    }
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x4000));
    Tool_Run r = run(scenario(s), "--all --json update --yes image.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> results;
    // Collects the nodes named in progress lines, to show that each camera reports its own
    // progress and not just a final result.
    std::set<std::string> progressing;
    for (const auto& line : r.json_lines()) {
        if (line["event"] == "result") results.push_back(line);
        if (line["event"] == "progress") progressing.insert(line["camera"]["node"].get<std::string>());
    }
    // Stops here if a result is missing, since the code below reads results[0] and results[1].
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(progressing, (std::set<std::string>{"/dev/video0", "/dev/video1"}));
    std::set<std::string> nodes;
    for (const auto& result : results) {
        EXPECT_EQ(result["status"], 0);
        EXPECT_EQ(result["camera"]["chip"], "SPCA2281");
        nodes.insert(result["camera"]["node"].get<std::string>());
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"/dev/video0", "/dev/video1"}));
    // Each download began before the other ended.
    int64_t latest_start =
        std::max(results[0]["start_ms"].get<int64_t>(), results[1]["start_ms"].get<int64_t>());
    // Two spans overlap exactly when the later start comes before the earlier end. Downloads from
    // 10 to 1010 and from 12 to 1015 give 12 < 1010 and pass; one after the other, from 10 to 1010
    // and from 1011 to 2011, they give 1011 and 1010 and fail.
    int64_t earliest_end = std::min(results[0]["end_ms"].get<int64_t>(), results[1]["end_ms"].get<int64_t>());
    EXPECT_LT(latest_start, earliest_end);
}

// Several cameras at once say what one says: where the backups went, and per camera the
// updated line with its data written back; each keeps its own calibration and extended ID.
TEST_F(Tool_Test, AParallelUpdateSaysWhatASingleOneSaysAndKeepsEachCamerasData) {
    const Chip_Layout& l = kSpca2281;
    nlohmann::json s = zelkora_test::scenario_json({}, false);
    std::vector<std::vector<uint8_t>> originals;
    for (int i = 0; i < 2; ++i) {
        // Each camera gets a pattern of its own (84 and 85), so calibration or ID data written
        // back to the wrong camera would be noticed.
        originals.push_back(pattern(kFlashBytes, 84 + static_cast<uint32_t>(i)));
        const std::string n = std::to_string(i);
        write_bytes(path("original" + n + ".bin"), originals.back());
        s["cameras"].push_back({{"chip", l.chip},
                                {"restart_delay_ms", 100},
                                {"node", "/dev/video" + n},
                                {"usb", {{"serial", "PAR" + n}, {"port", std::to_string(i + 1)}}},
                                {"flash_image", path("original" + n + ".bin")},
                                {"flash_save", path("after" + n + ".bin")}});
    }
    // At 0x10000 bytes the image fills the SPCA2281's window, so it also covers the calibration
    // and the ID. Finding the camera's bytes there afterwards means they were written back.
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x10000));
    Tool_Run r = run(scenario(s), "--all update --yes image.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        const std::string name = "/dev/video" + n + " (SPCA2281)";
        EXPECT_NE(r.err.find(name + ": update: calibration and extended ID saved to ./zelkora-PAR" + n +
                             "-calibration.bin and ./zelkora-PAR" + n + "-exid.bin"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find(name + ": updated; camera back as /dev/video" + n), std::string::npos) << r.out;
        std::vector<uint8_t> after = read_bytes(path("after" + n + ".bin"));
        const size_t calibration = l.user_pieces[0] * kPiece;
        // The comparison is with this camera's own starting flash. Together with the different
        // patterns, it rules out a mix-up between the parallel processes.
        EXPECT_EQ(slice(after, calibration, kPiece), slice(originals[i], calibration, kPiece)) << name;
        EXPECT_EQ(slice(after, l.exid_address(), 16), slice(originals[i], l.exid_address(), 16)) << name;
    }
    // Two line ends mean exactly one line per camera on standard output; the notes about the
    // backups belong on standard error.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    const std::string kept =
        "; calibration piece written back and verified; extended ID written back and verified\n";
    size_t lines = 0;
    // Counts the occurrences by searching on from one character after each hit. Since the text
    // ends in a line break, it also has to be the end of each camera's line.
    for (size_t at = r.out.find(kept); at != std::string::npos; at = r.out.find(kept, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << r.out;
}

// How often `camera` was identified: the runs of `identification` in its requests.
size_t identifications(const std::vector<vcam::Event>& log, int camera,
                       const std::vector<vcam::Event>& identification) {
    // The processes run side by side and their requests mix in the log. A sequence can only be
    // recognised after the requests of one camera have been picked out, in their original order.
    std::vector<const vcam::Event*> own;
    for (const vcam::Event& e : log)
        if (e.camera == camera) own.push_back(&e);
    // The camera index is left out of the comparison, because the reference sequence comes from a
    // scenario of its own with a single camera.
    auto same = [](const vcam::Event& a, const vcam::Event& b) {
        return a.selector == b.selector && a.query == b.query && a.data == b.data;
    };
    size_t runs = 0;
    // Moves past a whole match but by one request after a mismatch, so matches do not overlap: for
    // the sequence A B C, the log A B C X A B C gives 2. The identification must not be empty,
    // since an empty one would match everywhere without moving on and the loop would not end.
    // Adding on the left keeps a log shorter than the sequence from wrapping an unsigned
    // subtraction.
    for (size_t at = 0; at + identification.size() <= own.size();) {
        bool run = true;
        for (size_t k = 0; run && k < identification.size(); ++k) run = same(*own[at + k], identification[k]);
        at += run ? identification.size() : 1;
        runs += run ? 1 : 0;
    }
    return runs;
}

struct Search_Case {
    const char* chip;
    size_t identifications;  // of each camera, in the whole parallel update
};

class Parallel_Search_Test : public Tool_Test, public testing::WithParamInterface<Search_Case> {};

// The process of each camera looks for its own camera only, when it starts and after each
// restart: the other cameras are neither asked nor waited for, however many there are. Each
// camera is identified by the parent's count, by its own process's count, by the library's
// search after a restart before the download (where the family's way has one: not the
// SPCA2281's direct download nor the SPCA2282's restart on the same handle) and by the tool's
// search after the download's restart.
TEST_P(Parallel_Search_Test, EachProcessIdentifiesOnlyItsOwnCamera) {
    const Search_Case& c = GetParam();
    nlohmann::json s = zelkora_test::scenario_json({});
    // With three cameras, a process that also asked the others would stand out. At one
    // identification by the parent and three by the camera's own process the count is 4; if all
    // three processes asked every camera it would be 1 + 3 * 3 = 10.
    for (int i = 0; i < 3; ++i)
        s["cameras"].push_back(
            {{"chip", c.chip},
             {"node", "/dev/video" + std::to_string(i)},
             {"restart_delay_ms", 100},
             {"usb", {{"serial", "PAR" + std::to_string(i)}, {"port", std::to_string(i + 1)}}}});
    // The reference sequence is taken from a scenario holding just one camera of this chip, so it
    // is a single identification without anything from the update.
    const std::vector<vcam::Event> identification = zelkora_test::identification_requests(
        zelkora_test::scenario_json({zelkora_test::camera_json(c.chip)}));
    // The counting function does not end on an empty sequence, so the test has to stop here in
    // that case.
    ASSERT_FALSE(identification.empty());
    write_bytes(path("image.bin"), zelkora_test::image_for(c.chip));
    Tool_Run r = run(scenario(s), "--all --json update --yes image.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t updated = 0;
    for (const auto& line : r.json_lines())
        if (line["event"] == "result" && line["state"] == "updated") ++updated;
    // Confirms that all three updates completed. A camera that gave up early would have fewer
    // identifications for a reason unrelated to the search.
    EXPECT_EQ(updated, 3u) << r.out;
    const std::vector<vcam::Event> log = request_log();
    for (int camera = 0; camera < 3; ++camera)
        EXPECT_EQ(identifications(log, camera, identification), c.identifications)
            << c.chip << " camera " << camera;
}

// The two chips with 3 are those whose update has no library search before the download; the
// others have one more.
INSTANTIATE_TEST_SUITE_P(Families, Parallel_Search_Test,
                         testing::Values(Search_Case{"SPCA2620", 4}, Search_Case{"SPCA2650", 4},
                                         Search_Case{"SPCA2281", 3}, Search_Case{"SPCA2085", 4},
                                         Search_Case{"SPCA2092", 4}, Search_Case{"SPCA2282", 3}),
                         [](const testing::TestParamInfo<Search_Case>& info) {
                             return std::string(info.param.chip);
                         });

// The scenario the tool writes is used as the input of the later runs. The real camera therefore
// takes part only in the first command, and the rehearsal works on the twin's own flash file.
TEST_F(Tool_Test, RehearsalOnATwinLeavesTheOriginalCameraAlone) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 71);
    original[0] = 0x89;
    write_bytes(path("original.bin"), original);
    Tool_Run twin = run(scenario(one_camera("SPCA2650", path("original.bin"), path("original-after.bin"))),
                        "--json twin twin.json");
    ASSERT_EQ(twin.status, 0) << twin.err;
    nlohmann::json t = nlohmann::json::parse(read_bytes(path("twin.json")));
    ASSERT_EQ(t["cameras"].size(), 1u);
    EXPECT_EQ(t["cameras"][0]["chip"], "SPCA2650");
    EXPECT_EQ(t["cameras"][0]["flash"], "GD25Q40C");
    EXPECT_EQ(t["cameras"][0]["usb"]["serial"], "CAM42");
    // The twin names its flash file itself, and the name is used as given, without path().
    std::string twin_flash = t["cameras"][0]["flash_image"];
    // The twin's flash holds the SPCA2650's window of 0x40000 bytes, not the full 0x80000 of the
    // original's flash.
    EXPECT_EQ(read_bytes(twin_flash), slice(original, 0, 0x40000));

    // The twin's file is passed directly as the scenario. It has to identify with the original's
    // serial and location, so that commands addressed to the real camera work on the twin
    // unchanged.
    Tool_Run list = run(path("twin.json"), "--json info");
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.json()["camera"]["serial"], "CAM42");
    EXPECT_EQ(list.json()["camera"]["usb_location"], "usb-0000:00:14.0-1");

    std::vector<uint8_t> image = zelkora_test::signature_image(0x34001);
    write_bytes(path("new.bin"), image);
    // Without the kept data, the flash must equal the image over its full 0x34001 bytes, which on
    // this chip include the calibration and the ID.
    Tool_Run update = run(path("twin.json"), "update --yes --no-keep-unit-data new.bin");
    ASSERT_EQ(update.status, 0) << update.err;
    // Read from the same file the twin started with: unlike the cameras made by one_camera, the
    // twin stores its changes in place, so later runs continue from the updated state.
    EXPECT_TRUE(slice(read_bytes(twin_flash), 0, image.size()) == image);
    // The original's saved flash is still what it was at the start, so making the twin only read
    // from it and the update did not reach it.
    EXPECT_TRUE(read_bytes(path("original-after.bin")) == original);
}

}  // namespace
