// SPDX-License-Identifier: LicenseRef-zelkora
// The walk of cameraSpecailOprations (no camera, no camera at the node, two cameras, unknown
// operations) and operations 1, 2 and 4: command block B, the firmware update from a file and
// the identity string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Special_Operations_Fixture.h"

namespace {

namespace fs = std::filesystem;
using zelkora_test::calibration_address;
using zelkora_test::chip_byte_image;
using zelkora_test::command_packet_index;
using zelkora_test::file_bytes;
using zelkora_test::flash_frame_requests;
using zelkora_test::kBlockA;
using zelkora_test::kBlockB;
using zelkora_test::progress_line;
using zelkora_test::progress_lines;
using zelkora_test::signature_image;
using zelkora_test::Special_Operations_Test;
using zelkora_test::write_file;

// These are the operation numbers passed as the third argument of special(). With 0 and 3 the path
// names a calibration file, with 2 a firmware image; 4 overwrites the string itself, and 1 makes
// no use of it.
constexpr int kSave = 0;
constexpr int kBlock = 1;
constexpr int kUpdate = 2;
constexpr int kWrite = 3;
constexpr int kIdentity = 4;

class Every_Operation_Test : public Special_Operations_Test, public testing::WithParamInterface<int> {};

// The file exists with 4096 bytes, so a missing input cannot be the reason for the refusal. The
// path has to survive operation 4 too, which replaces it when a camera is found.
TEST_P(Every_Operation_Test, WithoutCameraAnswersFalse) {
    write_file("file.bin", std::vector<uint8_t>(4096, 1));
    std::string path = "file.bin";
    auto r = special(0, path, GetParam());
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, "Cannot detect any zelkora camera!\n");
    EXPECT_EQ(path, "file.bin");
}

// Camera id 1 on a system whose only camera is /dev/video0: the camera is walked and nothing
// is done to it or to the file.
TEST_P(Every_Operation_Test, NoCameraAtTheNodeDoesNothingAndAnswersTrue) {
    vcam::Camera_Model& model = add_patterned_camera();
    const std::vector<uint8_t> before = model.flash->content();
    // 0x34001 is 212993 bytes, the size of an image that operation 2 accepts in the update tests
    // below. The operations therefore have usable input and still must do nothing.
    const std::vector<uint8_t> file = signature_image(0x34001);
    write_file("file.bin", file);
    // Counting beforehand gets the chip identification of the new camera out of the way, so that
    // the empty query list below can be expected of the operation itself.
    count_first();
    std::string path = "file.bin";
    auto r = special(1, path, GetParam());
    // True does not mean that something was done; it also covers a walk that met no camera with
    // this id. False is seen in these tests when no camera exists or the file cannot be opened.
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(path, "file.bin");
    EXPECT_TRUE(xu().empty()) << "nothing reaches the camera";
    EXPECT_EQ(model.flash->content(), before);
    // Guards against operation 0, which would have replaced the file with the calibration piece.
    EXPECT_EQ(file_bytes("file.bin"), file);
    EXPECT_EQ(vcam::passageway_state(model)->command_blocks, 0);
}

// No name generator is given, so GoogleTest numbers the cases from 0, and the number in the test
// name equals the operation as long as the values stay in this order.
INSTANTIATE_TEST_SUITE_P(Operations, Every_Operation_Test, testing::Values(0, 1, 2, 3, 4));

class Unknown_Operation_Test : public Special_Operations_Test, public testing::WithParamInterface<int> {};

TEST_P(Unknown_Operation_Test, DoesNothingAndAnswersTrue) {
    add_patterned_camera();
    count_first();
    std::string path = "file.bin";
    auto r = special(0, path, GetParam());
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(path, "file.bin");
    EXPECT_TRUE(xu().empty());
    // An unknown number must not fall through to the save, which would have created this file.
    EXPECT_FALSE(fs::exists("file.bin"));
}

// The values lie just below the known range 0 to 4, just above it and far above it.
INSTANTIATE_TEST_SUITE_P(Operations, Unknown_Operation_Test, testing::Values(-1, 5, 100));

TEST_F(Special_Operations_Test, BlockBIsSentAloneThroughTheCommandChannel) {
    vcam::Camera_Model& model = add_patterned_camera();
    count_first();
    std::string path = "unused";
    auto r = special(0, path, kBlock);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "");
    const auto events = xu_of(0);
    EXPECT_LT(command_packet_index(events, kBlockB), events.size());
    // An index equal to events.size() means not found, so this line states that block A was not
    // sent.
    EXPECT_EQ(command_packet_index(events, kBlockA), events.size());
    EXPECT_EQ(flash_frame_requests(events), 0u);
    EXPECT_EQ(vcam::passageway_state(model)->last_command_block, kBlockB);
    EXPECT_EQ(vcam::passageway_state(model)->command_blocks, 1);
}

// With two cameras, the camera id picks the one at its node.
TEST_F(Special_Operations_Test, CameraIdPicksTheCameraAtItsNode) {
    // The second camera gets its own chip, serial and release number, so that a mix-up of the two
    // would show both in the saved piece and in the identity.
    nlohmann::json two = camera("SPCA2620", "/dev/video1", 1, 3, "2");
    two["usb"]["serial"] = "SECOND";
    two["usb"]["bcd"] = "0307";
    add_patterned_camera(camera("SPCA2650", "/dev/video0", 1, 2, "1"), 21);
    add_patterned_camera(two, 22);

    std::string path = "saved.bin";
    ASSERT_TRUE(special(1, path, kSave).result);
    EXPECT_EQ(file_bytes("saved.bin"), flash(1, calibration_address("SPCA2620"), 4096));
    // Shows that the two pieces really differ; if they were equal, the match above could not tell
    // which camera was read.
    EXPECT_NE(file_bytes("saved.bin"), flash(0, calibration_address("SPCA2650"), 4096));
    EXPECT_EQ(flash_frame_requests(xu_of(0)), 0u);

    std::string identity = "old";
    ASSERT_TRUE(special(1, identity, kIdentity).result);
    EXPECT_EQ(identity, "307-307-7119-SECOND");
}

// The identity: the device release number (its digits read as a decimal) twice, the vendor id
// in decimal and the serial string.
struct Identity_Case {
    const char* name;
    // Hexadecimal text, while the identity shows the decimal value: 1bcf is 4096 + 2816 + 192 + 15
    // = 7119.
    const char* vid;
    const char* bcd;
    const char* serial;
    const char* identity;
};

// The release digits are read as they stand and leading zeros are dropped: 0213 becomes 213, not
// 531 as a hexadecimal reading would give, and 0000 becomes a single 0. The vendor 046d is 1024 +
// 96 + 13 = 1133.
const Identity_Case kIdentities[] = {
    {"DemoCamera", "1bcf", "0100", "VCAM0001", "100-100-7119-VCAM0001"},
    {"OtherVendor", "046d", "0213", "SN-42", "213-213-1133-SN-42"},
    {"RomLoader", "1bcf", "0000", "X", "0-0-7119-X"},
};

void PrintTo(const Identity_Case& c, std::ostream* os) { *os << c.name; }

class Identity_Test : public Special_Operations_Test, public testing::WithParamInterface<Identity_Case> {};

TEST_P(Identity_Test, ReplacesThePathByTheIdentity) {
    const Identity_Case& c = GetParam();
    add_camera({{"usb", {{"vid", c.vid}, {"bcd", c.bcd}, {"serial", c.serial}}}});
    count_first();
    // A longer old text shows that the string is replaced as a whole: overwriting just its
    // beginning would leave a tail behind the identity.
    std::string path = "a previous text that is longer than the identity";
    auto r = special(0, path, kIdentity);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(path, c.identity);
    EXPECT_TRUE(xu().empty()) << "the identity comes from the enumeration, not the camera";
}

INSTANTIATE_TEST_SUITE_P(Cameras, Identity_Test, testing::ValuesIn(kIdentities),
                         [](const testing::TestParamInfo<Identity_Case>& info) { return info.param.name; });

// Updates from a file: "done!" only for a completed download that reported 100 %.
struct Update_Case {
    const char* name;
    nlohmann::json camera;
    std::vector<uint8_t> image;
    const char* read_line;
    // Selects both the ending of the expected text and the flash check; the result of the call is
    // true in either case.
    bool done;
};

void PrintTo(const Update_Case& c, std::ostream* os) { *os << c.name; }

// The first two rows pair a chip with an image it takes. The others fail for different reasons:
// the camera's update state, an image made with chip byte 0x26 where the SPCA2281 row that
// succeeds has 0x16, and a camera that does not come back. The sizes in the text follow from the
// lengths: 0x34001 is 212993 bytes, and divided by 1024 that prints as 208.0 KB; 0x10000 is 65536
// bytes or 64.0 KB.
std::vector<Update_Case> update_cases() {
    return {
        {"Spca2650",
         {{"chip", "SPCA2650"}},
         signature_image(0x34001),
         "Binary file : [fw.bin] 212993 bytes (208.0 KB) has been read\n",
         true},
        {"Spca2281",
         {{"chip", "SPCA2281"}},
         chip_byte_image(0x16, 0x10000),
         "Binary file : [fw.bin] 65536 bytes (64.0 KB) has been read\n",
         true},
        {"CameraRefusesUpdates",
         {{"chip", "SPCA2650"}, {"update_state", 5}},
         signature_image(0x34001),
         "Binary file : [fw.bin] 212993 bytes (208.0 KB) has been read\n",
         false},
        {"ImageOfAnotherChip",
         {{"chip", "SPCA2281"}},
         chip_byte_image(0x26, 0x10000),
         "Binary file : [fw.bin] 65536 bytes (64.0 KB) has been read\n",
         false},
        {"CameraNeverReturns",
         {{"chip", "SPCA2650"}, {"never_returns", true}},
         signature_image(0x34001),
         "Binary file : [fw.bin] 212993 bytes (208.0 KB) has been read\n",
         false},
    };
}

class Update_Test : public Special_Operations_Test, public testing::WithParamInterface<Update_Case> {};

TEST_P(Update_Test, PrintsDoneOnlyForACompletedDownload) {
    const Update_Case& c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera(c.camera);
    const std::vector<uint8_t> old = model.flash->content();
    write_file("fw.bin", c.image);
    std::string path = "fw.bin";
    auto r = special(0, path, kUpdate);
    EXPECT_TRUE(r.result);
    // The text is compared exactly: "failed!" ends with a newline and "done!" does not.
    EXPECT_EQ(r.out, std::string(c.read_line) + "Start Updating Firmware ..." +
                         (c.done ? "\ndone!" : "\nfailed!\n"));
    EXPECT_EQ(path, "fw.bin");
    const std::vector<uint8_t> start = flash(0, 0, static_cast<uint32_t>(c.image.size()));
    if (c.done) {
        EXPECT_EQ(start, c.image);
        const auto lines = progress_lines(r.err);
        // Calling back() on an empty vector is undefined, so the test has to stop here if no
        // progress was reported.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), progress_line(100.0));
    } else {
        // After a failure the flash just must not hold the complete image; the check does not ask
        // for the old content.
        EXPECT_NE(start, c.image);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Update_Test, testing::ValuesIn(update_cases()),
                         [](const testing::TestParamInfo<Update_Case>& info) { return info.param.name; });

// Files no update could take are refused before anything reaches the camera.
struct Refused_File_Case {
    const char* name;
    uint32_t length;  // of a file "fw.bin"; a directory "fw.bin" when kDirectory, none when kMissing
    // True for a file that was opened but has an unusable size, false for one that could not be
    // opened. The printed text tells the cases apart as well.
    bool result;
    const char* out;
};

// Both markers are at the top of the uint32_t range, far above the largest length in the table,
// 262145, so they cannot be taken for a real size.
constexpr uint32_t kDirectory = 0xFFFFFFFF;
constexpr uint32_t kMissing = 0xFFFFFFFE;

// 0x40001 is 262145, one byte more than the largest accepted image of 0x40000 = 262144 bytes.
const Refused_File_Case kRefusedFiles[] = {
    {"Empty", 0, true,
     "Firmware file: [fw.bin] 0 bytes is no image the update can take (1 to 262144 bytes)\nfailed!\n"},
    {"LargerThanAnyWindow", 0x40001, true,
     "Firmware file: [fw.bin] 262145 bytes is no image the update can take (1 to 262144 bytes)\nfailed!\n"},
    {"Directory", kDirectory, false, "Open firmware file: fw.bin failed\n"},
    {"Missing", kMissing, false, "Open firmware file: fw.bin failed\n"},
};

void PrintTo(const Refused_File_Case& c, std::ostream* os) { *os << c.name; }

class Refused_File_Test : public Special_Operations_Test,
                          public testing::WithParamInterface<Refused_File_Case> {};

TEST_P(Refused_File_Test, LeavesTheCameraUntouched) {
    const Refused_File_Case& c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2650"}});
    const std::vector<uint8_t> old = model.flash->content();
    // The markers have to be sorted out before the file is written; otherwise signature_image
    // would be asked for an image of about 4 GB.
    if (c.length == kDirectory)
        fs::create_directory("fw.bin");
    else if (c.length != kMissing)
        write_file("fw.bin", signature_image(c.length));
    count_first();
    std::string path = "fw.bin";
    auto r = special(0, path, kUpdate);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(xu().empty()) << "nothing reaches the camera";
    EXPECT_EQ(model.flash->content(), old);
    // An update that had started could restart the camera, so the count of 0 backs up the empty
    // query list and the unchanged flash.
    EXPECT_EQ(model.restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused_File_Test, testing::ValuesIn(kRefusedFiles),
                         [](const testing::TestParamInfo<Refused_File_Case>& info) {
                             return info.param.name;
                         });

// The largest image a window holds still goes to the camera.
TEST_F(Special_Operations_Test, ImageFillingTheWholeWindowIsUpdated) {
    add_flashed_camera({{"chip", "SPCA2650"}});
    // 0x40000 is 262144 bytes, or 256.0 KB: the upper limit itself is accepted, and
    // LargerThanAnyWindow above covers the first refused length.
    const std::vector<uint8_t> image = signature_image(0x40000);
    write_file("fw.bin", image);
    std::string path = "fw.bin";
    auto r = special(0, path, kUpdate);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out,
              "Binary file : [fw.bin] 262144 bytes (256.0 KB) has been read\n"
              "Start Updating Firmware ...\ndone!");
    EXPECT_EQ(flash(0, 0, 0x40000), image);
}

}  // namespace
