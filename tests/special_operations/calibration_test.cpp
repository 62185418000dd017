// SPDX-License-Identifier: LicenseRef-zelkora
// Operations 0 and 3: the calibration piece saved to a file and written back from one, on
// every chip, with what the flash holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Faults.h"
#include "Special_Operations_Fixture.h"

namespace {

namespace fs = std::filesystem;
using zelkora_test::calibration_address;
using zelkora_test::command_packet_index;
using zelkora_test::file_bytes;
using zelkora_test::first_flash_frame_index;
using zelkora_test::flash_frame_requests;
using zelkora_test::kBlockA;
using zelkora_test::pattern;
using zelkora_test::Special_Operations_Test;
using zelkora_test::write_file;

constexpr int kSave = 0;
constexpr int kWrite = 3;

// Runs its tests once for each entry of kChipFamilies, because the address of the calibration
// piece depends on the chip.
class Calibration_Chip_Test : public Special_Operations_Test,
                              public testing::WithParamInterface<const char*> {};

// Checks the saved file against the flash and the order of the requests that fetched it.
TEST_P(Calibration_Chip_Test, SaveWritesExactlyTheCalibrationPiece) {
    const std::string chip = GetParam();
    add_patterned_camera({{"chip", chip}});
    // A longer file of an earlier save is replaced, not overwritten in part.
    write_file("calib.bin", std::vector<uint8_t>(6000, 0x5A));
    // The call takes the path by non-const reference, so it needs a variable. The check further
    // down makes sure that the name comes back unchanged.
    std::string path = "calib.bin";
    auto r = special(0, path, kSave);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(path, "calib.bin");
    // The vectors must agree in length too, so bytes left over from the 6000-byte file would fail
    // here.
    EXPECT_EQ(file_bytes("calib.bin"), flash(0, calibration_address(chip), 4096));

    // Command block A has to reach the camera before the first flash frame.
    const auto events = xu_of(0);
    const size_t block = command_packet_index(events, kBlockA);
    // The helper returns events.size() when it finds no such packet, so this line is what proves
    // that the block was sent.
    ASSERT_LT(block, events.size());
    EXPECT_LT(block, first_flash_frame_index(events));
}

TEST_P(Calibration_Chip_Test, WriteReplacesTheCalibrationPieceOnly) {
    const std::string chip = GetParam();
    vcam::Camera_Model& model = add_patterned_camera({{"chip", chip}});
    // A copy, not a reference, since the write changes the model's content.
    const std::vector<uint8_t> before = model.flash->content();
    // Variant 31 differs from the flash's own variant 7, so leaving the old piece in place cannot
    // pass for a write.
    const std::vector<uint8_t> file = pattern(4096, 31);
    write_file("params.bin", file);
    std::string path = "params.bin";
    auto r = special(0, path, kWrite);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out,
              "Binary file: [params.bin] 4096 bytes (4.0 KB) has been loaded.\n"
              "Start Updating CalibParams ...\ndone!\n");
    // The expected flash is the old one with 4096 bytes laid over it. Comparing all of it also
    // catches a write that spills into a neighbouring piece or erases one.
    std::vector<uint8_t> expected = before;
    std::copy(file.begin(), file.end(), expected.begin() + calibration_address(chip));
    EXPECT_EQ(model.flash->content(), expected);
}

INSTANTIATE_TEST_SUITE_P(Families, Calibration_Chip_Test, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

// Files of any length: the first 4096 bytes, a shorter file filled up with zeros.
struct Length_Case {
    // Used as the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    uint32_t length;
    const char* loaded;  // the load line
};

// One length on each side of the 4096-byte piece. The load line gives the file's full length, in
// units of 1024 bytes with one decimal: 100 / 1024 prints as 0.1 and 5000 / 1024 as 4.9.
const Length_Case kLengths[] = {
    {"Short", 100, "Binary file: [params.bin] 100 bytes (0.1 KB) has been loaded.\n"},
    {"Long", 5000, "Binary file: [params.bin] 5000 bytes (4.9 KB) has been loaded.\n"},
};

void PrintTo(const Length_Case& c, std::ostream* os) { *os << c.name; }

class Calibration_Length_Test : public Special_Operations_Test,
                                public testing::WithParamInterface<Length_Case> {};

TEST_P(Calibration_Length_Test, WriteTakesTheFirstPieceOfTheFile) {
    const Length_Case& c = GetParam();
    add_patterned_camera({{"chip", "SPCA2650"}});
    const std::vector<uint8_t> file = pattern(c.length, 41);
    write_file("params.bin", file);
    std::string path = "params.bin";
    auto r = special(0, path, kWrite);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, std::string(c.loaded) + "Start Updating CalibParams ...\ndone!\n");
    // Starts from zeros, which is what must follow the end of a short file. The flash held a
    // pattern before, so those zeros have to be really written.
    std::vector<uint8_t> expected(4096, 0);
    // For 100 bytes the minimum is 100, and bytes 100 to 4095 stay zero. For 5000 it is 4096, and
    // the last 904 bytes of the file are dropped.
    std::copy(file.begin(), file.begin() + std::min<uint32_t>(c.length, 4096), expected.begin());
    EXPECT_EQ(flash(0, calibration_address("SPCA2650"), 4096), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Calibration_Length_Test, testing::ValuesIn(kLengths),
                         [](const testing::TestParamInfo<Length_Case>& info) { return info.param.name; });

// Save and write are checked against each other: what one puts into the file, the other must take
// back unchanged.
TEST_F(Special_Operations_Test, SavedPieceWrittenBackRestoresIt) {
    vcam::Camera_Model& model = add_patterned_camera({{"chip", "SPCA2085"}});
    const std::vector<uint8_t> original = flash(0, calibration_address("SPCA2085"), 4096);
    std::string path = "saved.bin";
    ASSERT_TRUE(special(0, path, kSave).result);
    // Wipes the piece directly in the model between the two calls. Otherwise a write that did
    // nothing would still find the original bytes in place.
    std::fill(model.flash->content().begin() + calibration_address("SPCA2085"),
              model.flash->content().begin() + calibration_address("SPCA2085") + 4096, 0x00);
    ASSERT_TRUE(special(0, path, kWrite).result);
    EXPECT_EQ(flash(0, calibration_address("SPCA2085"), 4096), original);
}

// An error while reading the flash still gives true, so the missing file is the only sign of it.
// False is kept for files that cannot be used, as in the cases further down.
TEST_F(Special_Operations_Test, FailedReadWritesNoFileAndSaysNothing) {
    add_patterned_camera();
    count_first();
    // Set after the counting, so that only the operation under test meets it. Selector 0x0F
    // carries the flash data, and UVC_GET_CUR is the direction from the camera to the host.
    zelkora_test::fail(EIO, 4, 0x0F, UVC_GET_CUR, zelkora_test::kEvery, 0, 0);
    std::string path = "saved.bin";
    auto r = special(0, path, kSave);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists("saved.bin"));
}

TEST_F(Special_Operations_Test, FailedWritePrintsFailed) {
    add_patterned_camera();
    count_first();
    write_file("params.bin", pattern(4096, 5));
    // The same selector in the other direction: the data frames sent to the flash fail, after the
    // file has already been loaded and the start line printed.
    zelkora_test::fail(EIO, 4, 0x0F, UVC_SET_CUR, zelkora_test::kEvery, 0, 0);
    std::string path = "params.bin";
    auto r = special(0, path, kWrite);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out,
              "Binary file: [params.bin] 4096 bytes (4.0 KB) has been loaded.\n"
              "Start Updating CalibParams ...\nfailed!\n");
    // Says only that the piece does not equal the file. What it holds after a broken write is left
    // open.
    EXPECT_NE(flash(0, calibration_address("SPCA2650"), 4096), pattern(4096, 5));
}

// Files the operations cannot use end the call with false and their message; the camera
// receives nothing of the operation.
struct File_Case {
    const char* name;
    int op;
    const char* path;
    const char* message;
};

// Each operation meets a path that cannot be opened and one that is a directory, and the message
// is the same for both. The paths are relative to the temporary directory that the fixture makes
// current.
const File_Case kUnusableFiles[] = {
    {"SaveIntoMissingDirectory", kSave, "no/such/dir/saved.bin", "Open no/such/dir/saved.bin failed\n"},
    {"SaveOntoDirectory", kSave, "adir", "Open adir failed\n"},
    {"WriteFromMissingFile", kWrite, "missing.bin", "Open missing.bin failed\n"},
    {"WriteFromDirectory", kWrite, "adir", "Open adir failed\n"},
};

void PrintTo(const File_Case& c, std::ostream* os) { *os << c.name; }

class Unusable_File_Test : public Special_Operations_Test, public testing::WithParamInterface<File_Case> {};

TEST_P(Unusable_File_Test, EndsTheCallWithFalse) {
    const File_Case& c = GetParam();
    vcam::Camera_Model& model = add_patterned_camera();
    const std::vector<uint8_t> before = model.flash->content();
    // Needed by the two directory cases; the other two simply ignore it.
    fs::create_directory("adir");
    count_first();
    std::string path = c.path;
    auto r = special(0, path, c.op);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(model.flash->content(), before);
    // For a write, not even a flash frame may go out. For a save, the unchanged flash above is the
    // check.
    if (c.op == kWrite) {
        EXPECT_EQ(flash_frame_requests(world().log().events()), 0u);
    }
    // A save aimed at the directory must not have removed it or put a file in its place.
    EXPECT_TRUE(fs::is_directory("adir"));
}

INSTANTIATE_TEST_SUITE_P(Files, Unusable_File_Test, testing::ValuesIn(kUnusableFiles),
                         [](const testing::TestParamInfo<File_Case>& info) { return info.param.name; });

// A file that takes the piece but not the writing of it: the save says so and answers false,
// which a mode switch counts as a temporary file that cannot be written.
TEST_F(Special_Operations_Test, SaveThatCannotBeWrittenAnswersFalse) {
    // On Linux this device opens normally but refuses every write as if the disk were full. The
    // call therefore gets past opening and fails at writing, hence "Write" and not "Open" in the
    // message.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    add_patterned_camera();
    std::string path = "/dev/full";
    auto r = special(0, path, kSave);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, "Write /dev/full failed\n");
}

}  // namespace
