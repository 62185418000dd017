// SPDX-License-Identifier: LicenseRef-zelkora
// The tool's restore: a backup goes back only to the camera it was taken from, and only what
// the whole manifest and every file passed before the first write reaches the camera.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// 512 KiB, which is 128 pieces of 4096 bytes. The tests also check the size of a saved flash
// against it before they compare ranges inside it.
constexpr size_t kFlashBytes = 0x80000;
// 47 * 4096 is 0x2F000, the first byte after the user pieces 44 to 46 that back_up changes. The
// tests treat the 16 bytes from here as the extended ID.
constexpr uint32_t kExidAt = 47 * 4096;  // SPCA2650: piece 47, offset 0

// Shared steps of the restore tests: back_up makes the folder bk and two flash images, camera
// writes a scenario for a virtual camera holding one of them, and the test runs the tool on it.
// What happened is then read from two places, the flash saved under the scenario's name and the
// requests logged under that same name, so runs that are compared within one test need different
// names.
class Restore_Test : public Tool_Test {
protected:
    // An SPCA2650 whose flash is `flash`, with the USB serial number `serial`.
    std::string camera(const std::string& name, const std::string& flash, const nlohmann::json& extra = {}) {
        // The flash after the run goes to a file of its own, named after the scenario, so the
        // outcome can be compared with the image the camera started from.
        nlohmann::json keys = {{"usb", {{"serial", "CAM42"}, {"port", "1"}}},
                               {"flash_image", path(flash)},
                               {"flash_save", path(name + ".after.bin")}};
        // An extra key replaces the default of that name as a whole, without merging: a test that
        // changes the serial must give the port again inside "usb". With no extras the value is a
        // JSON null, over which this loop makes no round.
        for (const auto& [key, value] : extra.items()) keys[key] = value;
        std::string chip = keys.value("chip", std::string("SPCA2650"));
        // The chip is an argument of camera_json and not one of the camera's keys, so it is taken
        // out once it has been read.
        keys.erase("chip");
        return scenario(zelkora_test::scenario_json({zelkora_test::camera_json(chip, "/dev/video0", keys)}),
                        name);
    }
    // A backup "bk" of an SPCA2650 whose flash is pattern 81, and that camera's flash changed in
    // its user pieces (pattern 82 there) as "changed.bin": what a restore would undo.
    void back_up() {
        // Fills the two vectors the tests compare against, and must run before manifest,
        // write_manifest or a restore, which need the folder bk. The backup is taken from a camera
        // with the default serial CAM42 and the default chip.
        original = pattern(kFlashBytes, 81);
        write_bytes(path("original.bin"), original);
        Tool_Run b = run(camera("backup", "original.bin"), "backup bk");
        ASSERT_EQ(b.status, 0) << b.err;
        changed = original;
        std::vector<uint8_t> other = pattern(kFlashBytes, 82);
        // Copies pieces 44, 45 and 46, bytes 0x2C000 up to but not including 0x2F000. The rest,
        // the extended ID at 0x2F000 included, stays as in the original, so this flash still
        // carries the identity the backup recorded.
        std::copy(other.begin() + 44 * 4096, other.begin() + 47 * 4096, changed.begin() + 44 * 4096);
        write_bytes(path("changed.bin"), changed);
    }
    // Parsed afresh from disk at each call. The result is a copy: edits to it reach the tool only
    // through write_manifest.
    nlohmann::json manifest() { return nlohmann::json::parse(read_bytes(path("bk/manifest.json"))); }
    void write_manifest(const nlohmann::json& m) {
        std::string text = m.dump(2);
        // Removing the old name first means the write creates a new file, whatever the permissions
        // of the old one were.
        unlink(path("bk/manifest.json").c_str());
        write_bytes(path("bk/manifest.json"), std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Requests that change flash: a sector erase (SET_CUR on 0x0D) or a frame written (SET_CUR on 0x0F).
    size_t flash_writes(const std::string& name) {
        size_t n = 0;
        for (const vcam::Event& e : request_log(name))
            n += e.query == 0x01 && (e.selector == 0x0D || e.selector == 0x0F);
        return n;
    }

    // The flash at the time of the backup, and the same flash with its user pieces altered. Both
    // are empty until back_up has run.
    std::vector<uint8_t> original, changed;
};

TEST_F(Restore_Test, GoesBackToItsOwnCamera) {
    back_up();
    Tool_Run r = run(camera("restore", "changed.bin"), "restore bk");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole flash can be compared, not just the restored parts, because original and changed
    // differ only in the three user pieces.
    EXPECT_TRUE(read_bytes(path("restore.after.bin")) == original);
    nlohmann::json m = manifest();
    EXPECT_EQ(m["camera"]["chip"], "SPCA2650");
    EXPECT_EQ(m["camera"]["serial"], "CAM42");
    EXPECT_EQ(m["camera"]["flash_part"], "GD25Q40C");
    // 16 bytes written as two hexadecimal digits each make 32 characters.
    EXPECT_EQ(m["camera"]["exid"].get<std::string>().size(), 32u);
}

// One way in which the camera restored to differs from the one backed up: by its scenario keys, by
// its flash, or by both. A null flash function leaves the changed flash as it is. The difference
// is the text expected between the parentheses of both the refusal and the forced message.
struct Other_Camera {
    const char* name;
    nlohmann::json keys;                               // the camera restored to
    std::function<void(std::vector<uint8_t>&)> flash;  // its flash, from the changed one
    const char* difference;
};

// WithParamInterface adds the parameter to a fixture that already has a base class, so back_up and
// camera stay available to the parameterised test.
class Other_Camera_Test : public Restore_Test, public testing::WithParamInterface<Other_Camera> {};

TEST_P(Other_Camera_Test, IsRefusedUnlessForced) {
    const Other_Camera& o = GetParam();
    back_up();
    std::vector<uint8_t> flash = changed;
    if (o.flash) o.flash(flash);
    write_bytes(path("other.bin"), flash);

    Tool_Run r = run(camera("refused", "other.bin", o.keys), "restore bk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("restore: the backup is of another camera (") + o.difference +
                         "); nothing was written (--force writes it anyway)"),
              std::string::npos)
        << r.err;
    // Equal bytes alone would not prove that nothing was written, since a write could repeat what
    // was there. The request count on the next line closes that gap.
    EXPECT_TRUE(read_bytes(path("refused.after.bin")) == flash);
    EXPECT_EQ(flash_writes("refused"), 0u);

    // The second run gets the same image and keys under another scenario name, so its saved flash
    // and log stay apart from those of the refused run.
    Tool_Run forced = run(camera("forced", "other.bin", o.keys), "restore --force bk");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find(std::string("(") + o.difference + "); written anyway (--force)"),
              std::string::npos)
        << forced.err;
    std::vector<uint8_t> after = read_bytes(path("forced.after.bin"));
    // The size is asserted first because the ranges below are formed with iterators that must lie
    // inside the vector.
    ASSERT_EQ(after.size(), kFlashBytes);
    // Only the three user pieces and the 16 bytes of the extended ID are compared, the parts this
    // test expects the backup to bring back. The rest of the flash is not checked here.
    EXPECT_TRUE(
        std::equal(after.begin() + 44 * 4096, after.begin() + 47 * 4096, original.begin() + 44 * 4096));
    EXPECT_TRUE(
        std::equal(after.begin() + kExidAt, after.begin() + kExidAt + 16, original.begin() + kExidAt));
}

// Each row gives the camera's difference and the exact wording for it, the backup's value first.
// Where two things differ they are joined by "; " with the chip before the serial. The long
// extended ID in the ExtendedId row is what pattern 81 holds at kExidAt, so another seed in
// back_up needs another text there.
INSTANTIATE_TEST_SUITE_P(
    Differences, Other_Camera_Test,
    testing::Values(
        Other_Camera{"Serial",
                     {{"usb", {{"serial", "CAM43"}, {"port", "1"}}}},
                     nullptr,
                     "serial CAM42, this camera CAM43"},
        Other_Camera{
            "FlashPart", {{"flash", "BG25Q40A"}}, nullptr, "flash part GD25Q40C, this camera BG25Q40A"},
        Other_Camera{"Chip", {{"chip", "SPCA2282"}}, nullptr, "chip SPCA2650, this camera SPCA2282"},
        Other_Camera{
            "ExtendedId",
            {},
            [](std::vector<uint8_t>& f) {
                // Byte i becomes 0x10 + i, so the ID runs from 10 to 1f and reads 101112...1e1f in
                // the message, where a wrong order or a missing byte would show.
                for (uint8_t i = 0; i < 16; ++i) f[kExidAt + i] = static_cast<uint8_t>(0x10 + i);
            },
            "extended ID 11d7bd4444b06d79d6a7a641c193a689, this camera 101112131415161718191a1b1c1d1e1f"},
        Other_Camera{"SerialAndChip",
                     {{"chip", "SPCA2282"}, {"usb", {{"serial", "CAM43"}, {"port", "1"}}}},
                     nullptr,
                     "chip SPCA2650, this camera SPCA2282; serial CAM42, this camera CAM43"}),
    [](const testing::TestParamInfo<Other_Camera>& info) { return std::string(info.param.name); });

// The message names the extended IDs themselves.
TEST_F(Restore_Test, AnotherExtendedIdIsNamed) {
    back_up();
    std::vector<uint8_t> flash = changed;
    for (uint8_t i = 0; i < 16; ++i) flash[kExidAt + i] = static_cast<uint8_t>(0x10 + i);
    write_bytes(path("other.bin"), flash);
    // Taken from the manifest and not written out, so this check holds whatever pattern the backup
    // was made from.
    std::string saved = manifest()["camera"]["exid"];
    Tool_Run r = run(camera("refused", "other.bin"), "restore bk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("extended ID " + saved + ", this camera 101112131415161718191a1b1c1d1e1f"),
              std::string::npos)
        << r.err;
}

// An extended ID erased (an update without one, a blank piece) carries no identity: the backup
// brings it back.
TEST_F(Restore_Test, ABlankExtendedIdIsNoOtherCamera) {
    // Both fills are tried, 0xFF and 0x00. Each round makes its own backup and uses the same names
    // again.
    for (uint8_t blank : {uint8_t{0xFF}, uint8_t{0x00}}) {
        back_up();
        std::vector<uint8_t> flash = changed;
        std::fill(flash.begin() + kExidAt, flash.begin() + kExidAt + 16, blank);
        write_bytes(path("blank.bin"), flash);
        // Run without --force: a blank ID must not count as a difference, while the serial, chip
        // and flash part still match.
        Tool_Run r = run(camera("blank", "blank.bin"), "restore bk");
        ASSERT_EQ(r.status, 0) << r.err;
        // Equality with the original covers the extended ID too, so this also shows that the blank
        // 16 bytes were filled from the backup. The int cast prints the fill as a number instead
        // of a character.
        EXPECT_TRUE(read_bytes(path("blank.after.bin")) == original) << int(blank);
        // Removes the backup so that the next round's back_up starts without a folder bk.
        ASSERT_EQ(system(("rm -rf " + quoted(path("bk"))).c_str()), 0);
    }
}

// ---- The manifest and its files ------------------------------------------------------------

struct Broken_Backup {
    const char* name;
    // May edit the parsed manifest, the files on disk, or both. Edits to the JSON take effect when
    // the test writes it back, those to files at once.
    std::function<void(nlohmann::json&, const std::string& dir)> change;  // dir: the test's folder
    const char* message;
};

// Takes a sound backup, spoils one thing in it, and expects the restore to stop before it writes.
class Broken_Backup_Test : public Restore_Test, public testing::WithParamInterface<Broken_Backup> {};

std::string at(const std::string& dir, const std::string& name) { return dir + "/" + name; }
std::vector<uint8_t> bytes_of(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void bytes_to(const std::string& p, const std::vector<uint8_t>& data) {
    // Truncating drops the old contents, so the file ends up exactly as long as the data, also
    // when it was longer before.
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Returns a reference into m, so that a caller can change or erase fields in place. It searches by
// the index field and not by position; in a fresh backup the two agree for the pieces, and the
// extended ID follows at position 3. Without a match the first item is returned.
nlohmann::json& item_of(nlohmann::json& m, int index) {
    for (auto& item : m["items"])
        if (item.contains("index") && item["index"] == index) return item;
    return m["items"][0];
}

TEST_P(Broken_Backup_Test, IsRefusedBeforeAnyWrite) {
    const Broken_Backup& b = GetParam();
    back_up();
    nlohmann::json m = manifest();
    // The change works on a backup that is already complete, and the manifest is written back even
    // when only files were touched.
    b.change(m, dir.string());
    write_manifest(m);
    // --force is given on purpose: it overrides a difference of camera, but must not get a broken
    // backup past these checks.
    Tool_Run r = run(camera("refused", "changed.bin"), "restore --force bk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_TRUE(read_bytes(path("refused.after.bin")) == changed);
    EXPECT_EQ(flash_writes("refused"), 0u);
}

// The messages count items by position from 0, so piece 1 is "item 1", and the extra copy of the
// extended ID, added after four items, is "item 4". Most rows spoil the JSON and the later ones
// the files. In the last row the file is intact and only the index is wrong: the camera has pieces
// 0 to 2, so index 3 fails against the camera and not within the manifest.
INSTANTIATE_TEST_SUITE_P(
    Manifests, Broken_Backup_Test,
    testing::Values(
        Broken_Backup{"ItemWithoutIndex",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1).erase("index"); },
                      "item 1: a piece without index"},
        Broken_Backup{"IndexMinusOneAfterOthers",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 2)["index"] = -1; },
                      "item 2: index -1 is no piece index (0, 1, ...)"},
        Broken_Backup{"FractionalIndex",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["index"] = 1.5; },
                      "item 1: index 1.5 is no piece index (0, 1, ...)"},
        Broken_Backup{"IndexAsText",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["index"] = "1"; },
                      "item 1: index \"1\" is no piece index (0, 1, ...)"},
        Broken_Backup{"UnknownKind",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["kind"] = "firmware"; },
                      "item 1: unknown kind \"firmware\""},
        Broken_Backup{"DuplicateIndex",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 2)["index"] = 1; },
                      "item 2: piece 1 a second time"},
        Broken_Backup{"VersionTwo", [](nlohmann::json& m, const std::string&) { m["version"] = 2; },
                      "version 2, this tool reads version 1"},
        Broken_Backup{"NoVersion", [](nlohmann::json& m, const std::string&) { m.erase("version"); },
                      "version missing, this tool reads version 1"},
        Broken_Backup{"EmptyItems",
                      [](nlohmann::json& m, const std::string&) { m["items"] = nlohmann::json::array(); },
                      "manifest.json: no items"},
        Broken_Backup{"NotAnObject",
                      [](nlohmann::json& m, const std::string&) { m = nlohmann::json::array(); },
                      "no backup manifest (not a JSON object)"},
        Broken_Backup{"UnknownItemField",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["address"] = 0; },
                      "item 1: unknown field \"address\""},
        Broken_Backup{"SecondExtendedId",
                      [](nlohmann::json& m, const std::string&) { m["items"].push_back(m["items"][3]); },
                      "item 4: a second extended ID"},
        Broken_Backup{"ExtendedIdWithIndex",
                      [](nlohmann::json& m, const std::string&) { m["items"][3]["index"] = 0; },
                      "item 3: the extended ID has no index"},
        Broken_Backup{"CalibrationRoleElsewhere",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["role"] = "calibration"; },
                      "item 1: role \"calibration\" does not fit the item"},
        Broken_Backup{"WrongSize",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["size"] = 4095; },
                      "item 1: size 4095, a piece has 4096"},
        Broken_Backup{"NoChecksum",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1).erase("crc32"); },
                      "item 1: no crc32 of 8 hexadecimal digits"},
        Broken_Backup{"PathOutsideTheFolder",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 1)["file"] = "../piece-1.bin"; },
                      "cannot read \"../piece-1.bin\": no file name inside"},
        Broken_Backup{"FileNamedTwice",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 2)["file"] = "piece-1.bin"; },
                      "item 2: file piece-1.bin named twice"},
        Broken_Backup{"SymbolicLinkOut",
                      [](nlohmann::json&, const std::string& t) {
                          // The same bytes outside the folder: a link is refused whatever it holds.
                          ASSERT_EQ(rename(at(t, "bk/piece-1.bin").c_str(), at(t, "outside.bin").c_str()), 0);
                          // The link takes the name the file had, so the manifest's name, size and
                          // checksum still fit and only the kind of file is different.
                          ASSERT_EQ(symlink(at(t, "outside.bin").c_str(), at(t, "bk/piece-1.bin").c_str()),
                                    0);
                      },
                      "bk/piece-1.bin: a symbolic link"},
        Broken_Backup{"Directory",
                      [](nlohmann::json&, const std::string& t) {
                          // The file has to go first, since mkdir fails on a name that exists.
                          ASSERT_EQ(unlink(at(t, "bk/piece-2.bin").c_str()), 0);
                          ASSERT_EQ(mkdir(at(t, "bk/piece-2.bin").c_str(), 0755), 0);
                      },
                      "bk/piece-2.bin: not a regular file"},
        Broken_Backup{"LongerFile",
                      [](nlohmann::json&, const std::string& t) {
                          // One byte over the limit, with the manifest still saying 4096, so the
                          // expected message is the one about length and not the one about the
                          // checksum.
                          bytes_to(at(t, "bk/piece-2.bin"), pattern(4097, 83));
                      },
                      "bk/piece-2.bin: 4097 bytes, more than the 4096 it may hold"},
        Broken_Backup{"ChangedFile",
                      [](nlohmann::json&, const std::string& t) {
                          std::vector<uint8_t> data = bytes_of(at(t, "bk/piece-2.bin"));
                          // Flips a single bit and keeps the length at 4096, so only the checksum
                          // can tell the file from the saved one.
                          data[7] ^= 0x01;
                          bytes_to(at(t, "bk/piece-2.bin"), data);
                      },
                      "bk/piece-2.bin does not match its size and checksum in the manifest"},
        Broken_Backup{"PieceTheCameraLacks",
                      [](nlohmann::json& m, const std::string&) { item_of(m, 2)["index"] = 3; },
                      "restore: the backup holds piece 3, the camera has 3 user pieces"}),
    [](const testing::TestParamInfo<Broken_Backup>& info) { return std::string(info.param.name); });

// The manifest itself is read from the folder only.
TEST_F(Restore_Test, AManifestThatIsALinkIsRefused) {
    back_up();
    // The manifest is moved unchanged and linked under its old name. Its contents would be
    // accepted, so the refusal can come only from the link.
    ASSERT_EQ(rename(path("bk/manifest.json").c_str(), path("elsewhere.json").c_str()), 0);
    ASSERT_EQ(symlink(path("elsewhere.json").c_str(), path("bk/manifest.json").c_str()), 0);
    Tool_Run r = run(camera("refused", "changed.bin"), "restore bk");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bk/manifest.json: a symbolic link; nothing was written"), std::string::npos)
        << r.err;
    EXPECT_TRUE(read_bytes(path("refused.after.bin")) == changed);
}

}  // namespace
