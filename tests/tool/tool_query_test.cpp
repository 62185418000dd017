// SPDX-License-Identifier: LicenseRef-zelkora
// The zelkora tool as a process: listing, selection, registers, image classification and the
// exit codes of usage errors.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// The two cameras differ in chip, product ID, revision, port and serial number, so a test that
// gets the wrong one notices. The object is const and shared by several tests; a test that needs a
// variation changes its own copy.
const nlohmann::json kTwoCameras = nlohmann::json::parse(R"({
  "virtual_time": true,
  "cameras": [
    {"node": "/dev/video0", "chip": "SPCA2650", "flash": "GD25Q40C",
     "usb": {"vid": "1bcf", "pid": "2c99", "bcd": "0100", "port": "1", "serial": "VCAM0001"}},
    {"node": "/dev/video1", "chip": "SPCA2281", "flash": "GD25Q40C",
     "usb": {"vid": "1bcf", "pid": "2c98", "bcd": "0215", "port": "2", "serial": "VCAM0002"}}
  ]})");

// The same scenario is listed twice, as a table and as JSON, so both forms are held to the same
// facts about the cameras.
TEST_F(Tool_Test, ListShowsBothCamerasAsTableAndAsJson) {
    std::string s = scenario(kTwoCameras);
    Tool_Run table = run(s, "list");
    ASSERT_EQ(table.status, 0) << table.err;
    // The newlines at both ends tie the match to one whole line, and " +" leaves the column widths
    // free. The leading newline also means that something, such as a header, must come before row
    // 0. Each row is searched in the full text on its own, so the newline between the two rows can
    // serve both patterns.
    std::regex row0(
        "\\n0 +/dev/video0 +SPCA2650 +GD25Q40C \\(SF_MX\\) +1bcf:2c99 +0100 +VCAM0001 "
        "+usb-0000:00:14.0-1\\n");
    std::regex row1(
        "\\n1 +/dev/video1 +SPCA2281 +GD25Q40C \\(SF_MX\\) +1bcf:2c98 +0215 +VCAM0002 "
        "+usb-0000:00:14.0-2\\n");
    EXPECT_TRUE(std::regex_search(table.out, row0)) << table.out;
    EXPECT_TRUE(std::regex_search(table.out, row1)) << table.out;
    // A successful listing must leave standard error empty, so that a warning does not slip by
    // unnoticed.
    EXPECT_EQ(table.err, "");

    // Here --json follows the command, while other tests put it first; the tool has to take it in
    // both places.
    Tool_Run json = run(s, "list --json");
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json doc = json.json();
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["command"], "list");
    // ASSERT, since the loop below indexes both entries.
    ASSERT_EQ(doc["cameras"].size(), 2u);
    const char* nodes[] = {"/dev/video0", "/dev/video1"};
    const char* chips[] = {"SPCA2650", "SPCA2281"};
    const char* pids[] = {"2c99", "2c98"};
    const char* bcds[] = {"0100", "0215"};
    for (int i = 0; i < 2; ++i) {
        const auto& c = doc["cameras"][i];
        EXPECT_EQ(c["index"], i);
        EXPECT_EQ(c["node"], nodes[i]);
        EXPECT_EQ(c["chip"], chips[i]);
        EXPECT_EQ(c["flash_part"], "GD25Q40C");
        EXPECT_EQ(c["vid"], "1bcf");
        EXPECT_EQ(c["pid"], pids[i]);
        EXPECT_EQ(c["bcd_device"], bcds[i]);
        // The index counts from 0 but the serial numbers and ports in the scenario count from 1:
        // entry 0 is VCAM0001 on port 1, entry 1 is VCAM0002 on port 2.
        EXPECT_EQ(c["serial"], "VCAM000" + std::to_string(i + 1));
        EXPECT_EQ(c["usb_location"], "usb-0000:00:14.0-" + std::to_string(i + 1));
    }
}

// A null node or message means that this part is not checked. OptionBeforeOperand uses that: it
// expects success, but runs a register read instead of info, so its row names no camera to
// compare.
struct Selection_Case {
    const char* name;
    const char* args;
    int status;
    const char* node;     // the camera chosen, or null
    const char* message;  // on standard error, or null
};

class Selection_Test : public Tool_Test, public testing::WithParamInterface<Selection_Case> {};

// Messages are looked for on standard error although --json is given, so asking for JSON must not
// move or drop the explanation of a refused selection.
TEST_P(Selection_Test, ChoosesOneCameraOrSaysWhyNot) {
    const Selection_Case& c = GetParam();
    Tool_Run r = run(scenario(kTwoCameras), std::string("--json ") + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.node != nullptr) {
        // The status was already compared above, but EXPECT lets the test go on. This ASSERT stops
        // it before the output of a failed run is parsed as JSON.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.json()["camera"]["node"], c.node);
    }
    if (c.message != nullptr) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// One -d value may be a node, an index, a serial number or a USB location. Valid indexes here are
// 0 and 1, so "2" is the first one past the end. Failed selections exit with 3, which keeps them
// apart from usage errors, exit 2. Giving no -d with two cameras present is refused too: the tool
// does not pick one by itself, and the same goes for two -d options on a command that takes one
// camera.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection_Test,
    testing::Values(Selection_Case{"ByNode", "-d /dev/video1 info", 0, "/dev/video1", nullptr},
                    Selection_Case{"ByIndex", "-d 1 info", 0, "/dev/video1", nullptr},
                    Selection_Case{"BySerial", "-d VCAM0001 info", 0, "/dev/video0", nullptr},
                    Selection_Case{"ByUsbLocation", "-d usb-0000:00:14.0-2 info", 0, "/dev/video1", nullptr},
                    Selection_Case{"OptionAfterCommand", "info -d VCAM0002", 0, "/dev/video1", nullptr},
                    Selection_Case{"OptionBeforeOperand", "reg get -d 1 0x20FF", 0, nullptr, nullptr},
                    Selection_Case{"NoneGivenOfTwo", "info", 3, nullptr, "2 cameras found"},
                    Selection_Case{"NoSuchNode", "-d /dev/video7 info", 3, nullptr,
                                   "no camera matches \"/dev/video7\""},
                    Selection_Case{"NoSuchIndex", "-d 2 info", 3, nullptr, "no camera matches \"2\""},
                    Selection_Case{"NoSuchSerial", "-d XYZ info", 3, nullptr, "no camera matches \"XYZ\""},
                    Selection_Case{"TwoForOneCameraCommand", "-d 0 -d 1 info", 3, nullptr, "2 are selected"}),
    [](const testing::TestParamInfo<Selection_Case>& info) { return std::string(info.param.name); });

TEST_F(Tool_Test, ASelectionMatchingSeveralCamerasIsRefused) {
    // Works on a copy, so kTwoCameras stays as it is for the other tests. Both cameras get one
    // serial number, and the tool must refuse and name both nodes instead of taking the first
    // match.
    nlohmann::json s = kTwoCameras;
    s["cameras"][0]["usb"]["serial"] = "SAME";
    s["cameras"][1]["usb"]["serial"] = "SAME";
    Tool_Run r = run(scenario(s), "-d SAME info");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("\"SAME\" matches several cameras: /dev/video0, /dev/video1"), std::string::npos)
        << r.err;
}

// An empty system is reported differently by command: info complains on standard error, list
// prints its line on standard output, and list --json still gives a document that parses, with an
// empty camera array. The exit code is 3 in each of these, so a script can rely on it without
// reading the text.
TEST_F(Tool_Test, NoCameraIsExitThreeForCameraCommandsAndAnEmptyList) {
    std::string s = scenario(zelkora_test::scenario_json({}));
    Tool_Run info = run(s, "info");
    EXPECT_EQ(info.status, 3);
    EXPECT_NE(info.err.find("no camera found"), std::string::npos) << info.err;
    Tool_Run list = run(s, "list --json");
    EXPECT_EQ(list.status, 3) << list.err;
    EXPECT_EQ(list.json()["cameras"].size(), 0u);
    Tool_Run text = run(s, "list");
    EXPECT_EQ(text.status, 3);
    EXPECT_EQ(text.out, "no camera found\n");
    // For check the two lines must follow each other directly: no node was found at all, and hence
    // no camera was identified.
    Tool_Run check = run(s, "check");
    EXPECT_EQ(check.status, 3) << check.out;
    EXPECT_NE(check.out.find("no video node found\n0 camera(s) identified\n"), std::string::npos)
        << check.out;
}

// The address is passed as typed, so the cases can vary its spelling; the expected text is two
// upper-case hexadecimal digits after 0x, without the newline, which the test adds.
struct Register_Case {
    const char* name;
    const char* chip;
    const char* address;
    const char* expected;  // as the tool prints it
};

class Register_Get_Test : public Tool_Test, public testing::WithParamInterface<Register_Case> {};

// The identification bytes each chip answers at 0x20FF, and register 0x2310 from update_state.
TEST_P(Register_Get_Test, PrintsTheRegisterInHex) {
    const Register_Case& c = GetParam();
    // update_state is set for all the cases, though just the one that reads 0x2310 depends on it.
    // The identification cases must give the chip's own byte regardless.
    nlohmann::json s = zelkora_test::scenario_json(
        {zelkora_test::camera_json(c.chip, "/dev/video0", {{"update_state", 0x3C}})});
    Tool_Run r = run(scenario(s), std::string("reg get ") + c.address);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.expected) + "\n");
}

// The addresses 0x20FF, 0x20ff and 20ff have to mean the same register: the prefix is optional and
// the case of the digits does not matter.
INSTANTIATE_TEST_SUITE_P(Cases, Register_Get_Test,
                         testing::Values(Register_Case{"Spca2650Id", "SPCA2650", "0x20FF", "0x04"},
                                         Register_Case{"Spca2281Id", "SPCA2281", "20ff", "0xA8"},
                                         Register_Case{"Spca2620Id", "SPCA2620", "0x20FF", "0xD2"},
                                         Register_Case{"Spca2092Id", "SPCA2092", "0x20ff", "0xC5"},
                                         Register_Case{"UpdateState", "SPCA2650", "0x2310", "0x3C"}),
                         [](const testing::TestParamInfo<Register_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Tool_Test, RegisterSetIsOneWriteVerifiedByReadingItBack) {
    // SPCA2650 registers sit on unit 4, SPCA2281 on unit 3.
    for (auto [chip, unit] : {std::pair<const char*, uint8_t>{"SPCA2650", 4}, {"SPCA2281", 3}}) {
        // Adds the chip to failure messages, because both passes of the loop run the same checks.
        SCOPED_TRACE(chip);
        nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json(chip)});
        Tool_Run r = run(scenario(s), "--json reg set 0x2310 0x5a");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.json()["address"], "0x2310");
        EXPECT_EQ(r.json()["value"], "0x5A");
        EXPECT_EQ(r.json()["verified"], true);
        // The round trip: one write, then the read that gives the value back.
        auto accesses = zelkora_test::register_accesses(request_log(), unit);
        // Accesses to other registers are left out, so requests the tool makes for its own
        // purposes, such as reading the identification byte, do not upset the count.
        std::vector<zelkora_test::Register_Access> to_2310;
        for (const auto& a : accesses)
            if (a.addr == 0x2310) to_2310.push_back(a);
        // Two accesses, no more: a repeated write or a second read-back would fail here. The order
        // matters as well, since a read before the write would prove nothing about the value kept.
        // R takes no value, so the byte that came back is compared separately.
        ASSERT_EQ(to_2310.size(), 2u);
        EXPECT_EQ(to_2310[0], zelkora_test::W(0x2310, 0x5A));
        EXPECT_EQ(to_2310[1], zelkora_test::R(0x2310));
        EXPECT_EQ(to_2310[1].value, 0x5A);
    }
}

// A register the camera computes on each read (here the input levels of GPIO 0 to 7, driven
// from outside, 3 high) does not keep what was written: the read-back says so, unless it is not
// asked for.
TEST_F(Tool_Test, RegisterSetReportsAValueTheRegisterDoesNotKeep) {
    nlohmann::json levels = nlohmann::json::object();
    for (int line = 0; line < 8; ++line) levels[std::to_string(line)] = line == 3 ? 1 : 0;
    nlohmann::json s = zelkora_test::scenario_json(
        {zelkora_test::camera_json("SPCA2650", "/dev/video0", {{"gpio_inputs", levels}})});
    std::string path = scenario(s);
    Tool_Run r = run(path, "reg set 0x2045 0x00");
    // The write itself went through; the mismatch on reading back is what turns the result into
    // exit 1. The message gives both values, so the user can see which bits did not stick.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("/dev/video0 (SPCA2650): ISP register 0x2045 set: read back 0x08 after writing 0x00"),
        std::string::npos)
        << r.err;
    // Without the read-back the mismatch cannot be seen, so the command succeeds, but it must
    // report verified as false and not claim a check it did not make.
    Tool_Run unverified = run(path, "--json reg set --no-verify 0x2045 0x00");
    ASSERT_EQ(unverified.status, 0) << unverified.err;
    EXPECT_EQ(unverified.json()["verified"], false);
    // The log holds the latest run alone: the first run did read 0x2045 back, and its read would
    // fail this loop if it were still there. Writes to 0x2045 and reads of other registers are
    // allowed.
    for (const auto& a : zelkora_test::register_accesses(request_log(), 4))
        EXPECT_TRUE(a.write || a.addr != 0x2045) << a;
}

// Sensor registers take 16-bit values, so 0x1234 is valid here while an ISP register stops at
// 0xFF. The value must come back with both bytes in their order; swapped bytes would show as
// 0x3412.
TEST_F(Tool_Test, SensorRegisterRoundTripsThroughTheCamera) {
    nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json("SPCA2650")});
    Tool_Run r = run(scenario(s), "--json reg set --sensor 0x3000 0x1234");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json()["register"], "sensor");
    EXPECT_EQ(r.json()["value"], "0x1234");
    EXPECT_EQ(r.json()["verified"], true);
}

// make is a plain function pointer, so a lambda used as a case must not capture anything; its
// parameters are written into its body. The image is built when the test runs, not when the case
// table is set up. For a refused image the chips stay empty and are not compared.
struct Image_Case {
    const char* name;
    std::vector<uint8_t> (*make)();
    int family;
    bool accepted;
    std::vector<std::string> chips;
};

// The image is 0x10000 bytes long, so 0xFFFE and 0xFFFF are its last two bytes. The tag needs both
// places: three bytes at 0x2000 and two at the very end. A change of the size would have to move
// the end marker with it.
std::vector<uint8_t> tagged_image() {
    std::vector<uint8_t> d = zelkora_test::pattern(0x10000, 3);
    d[0x2000] = 0x4B, d[0x2001] = 0x55, d[0x2002] = 0x4E, d[0xFFFE] = 0x10, d[0xFFFF] = 0xEF;
    return d;
}

class Classify_Test : public Tool_Test, public testing::WithParamInterface<Image_Case> {};

// Runs the tool without a scenario, since classification must work from the file alone. The file
// is written through path() but named relative on the command line, so the tool has to run in the
// test's own folder.
TEST_P(Classify_Test, NamesFamilyAndAcceptanceWithoutACamera) {
    const Image_Case& c = GetParam();
    std::vector<uint8_t> image = c.make();
    write_bytes(path("image.bin"), image);
    Tool_Run r = run_bare("classify --json image.bin");
    // A refused image gives exit 1 but still a full JSON document, which is why the checks below
    // run in both cases.
    EXPECT_EQ(r.status, c.accepted ? 0 : 1) << r.err;
    nlohmann::json doc = r.json();
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["images"].size(), 1u);
    const auto& i = doc["images"][0];
    EXPECT_EQ(i["family"], c.family);
    EXPECT_EQ(i["size"], image.size());
    EXPECT_EQ(i["accepted"], c.accepted);
    if (c.accepted) {
        // Compared as a vector, so the order of the chips counts as well as their names.
        EXPECT_EQ(i["chips"].get<std::vector<std::string>>(), c.chips);
    }
    // A reason is required for accepted images too, not just for refused ones.
    EXPECT_FALSE(i["reason"].get<std::string>().empty());
}

using zelkora_test::chip_byte_image;
using zelkora_test::signature_image;

// Most of the cases come in pairs around a limit. With marker 0xCC33AA55 a size of 0x34000 is
// refused and 0x34001 accepted; with 0xCC330201 the step lies between 0x31800 and 0x31801. Family
// numbers tell the outcomes apart: 110 is 0x6E, and 0x16E and 0xFF6E share that low byte, the
// latter standing for a signature image that was refused. An image beyond its flash window keeps
// its family, 109 or 110, and is refused for size alone. No recognised format gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classify_Test,
    testing::Values(
        Image_Case{
            "ChipByte17", [] { return chip_byte_image(0x17, 300); }, 107, true, {"SPCA2085", "SPCA2092"}},
        Image_Case{"ChipByte16", [] { return chip_byte_image(0x16, 0x10000); }, 105, true, {"SPCA2281"}},
        Image_Case{"ChipByte26", [] { return chip_byte_image(0x26, 0x8000); }, 109, true, {"SPCA2620"}},
        Image_Case{"ChipByteBeyondWindow", [] { return chip_byte_image(0x26, 0x10001); }, 109, false, {}},
        Image_Case{"Tagged", tagged_image, 108, false, {}},
        Image_Case{
            "SignatureAt0x34000", [] { return signature_image(0x34000, 0xCC33AA55); }, 0xFF6E, false, {}},
        Image_Case{"SignatureAt0x34001",
                   [] { return signature_image(0x34001, 0xCC33AA55); },
                   110,
                   true,
                   {"SPCA2650", "SPCA2282"}},
        Image_Case{
            "Signature0201At0x31800", [] { return signature_image(0x31800, 0xCC330201); }, 0xFF6E, false, {}},
        Image_Case{"Signature0201At0x31801",
                   [] { return signature_image(0x31801, 0xCC330201); },
                   0x16E,
                   true,
                   {"SPCA2650", "SPCA2282"}},
        Image_Case{
            "SignatureBeyondWindow", [] { return signature_image(0x40001, 0xCC33AA55); }, 110, false, {}},
        Image_Case{"WrongSignaturePair",
                   [] { return signature_image(0x34001, 0xCC33AA55, 2, 0x43, 0x27); },
                   -1,
                   false,
                   {}}),
    [](const testing::TestParamInfo<Image_Case>& info) { return std::string(info.param.name); });

// A refused image says why: what it is, and for an image too large for its chips, their window.
TEST_F(Tool_Test, ClassifyRefusalSaysWhy) {
    // A window of 0 means that no flash window applies, because the image was refused before its
    // size could matter. The reason is compared as a whole text, so a change of wording in the
    // tool has to be made here too.
    struct Refusal {
        std::vector<uint8_t> image;
        const char* kind;
        uint32_t window;
        std::string reason;
    };
    // The oversized images are one byte too long: 0x10001 is 65537 against a window of 0x10000 =
    // 65536, and 0x40001 is 262145 against 0x40000 = 262144.
    const Refusal cases[] = {
        {chip_byte_image(0x26, 0x10001), "chip-byte", 0x10000,
         "65537 bytes exceed the chips' flash window of 65536 bytes"},
        {signature_image(0x40001, 0xCC33AA55), "signature", 0x40000,
         "262145 bytes exceed the chips' flash window of 262144 bytes"},
        {signature_image(0x34000, 0xCC33AA55), "signature", 0,
         "signature image whose marker word or size is no complete image"},
        {tagged_image(), "tagged", 0, "tagged image: no chip's update takes it"},
        {signature_image(0x34001, 0xCC33AA55, 2, 0x43, 0x27), "unknown", 0, "no known image format"},
    };
    // The cases write the same file name in turn, so each image must be on disk before its run.
    // Failures print the reason text to show which case they belong to.
    for (const Refusal& c : cases) {
        write_bytes(path("image.bin"), c.image);
        Tool_Run r = run_bare("classify --json image.bin");
        EXPECT_EQ(r.status, 1) << c.reason << r.err;
        const nlohmann::json i = r.json()["images"][0];
        EXPECT_EQ(i["accepted"], false) << c.reason;
        EXPECT_EQ(i["kind"], c.kind) << c.reason;
        EXPECT_EQ(i["window"], c.window) << c.reason;
        EXPECT_EQ(i["reason"], c.reason);
    }
}

// Holds no expected status or message, because the same result is demanded of all the cases.
struct Usage_Case {
    const char* name;
    const char* args;
};

class Usage_Test : public Tool_Test, public testing::WithParamInterface<Usage_Case> {};

// Every one is refused before any camera is looked at: exit 2 and a message, nothing on stdout.
TEST_P(Usage_Test, ExitsTwoWithAMessage) {
    const Usage_Case& c = GetParam();
    // The scenario has two working cameras and the camera commands mostly select one with -d 0, so
    // neither a missing camera nor an open choice can be the cause of the refusal.
    Tool_Run r = run(scenario(kTwoCameras), c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("zelkora: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // An empty request log shows that the arguments were checked before the first camera request.
    // A tool that identified cameras first would leave requests here even if it then exited with
    // 2.
    EXPECT_TRUE(request_log().empty()) << c.args;
}

// Numeric cases sit just past what fits: address 0x10000 needs 17 bits, I2C address 0x80 needs
// eight, and register value 0x100 exceeds a byte. A sensor value may have 16 bits, so its case
// uses 0x10000. An I2C packet has 64 bytes with four taken by the header, which leaves 60 for
// data, so a count of 61 is refused. A dump size of 100 is not a whole number of pieces. A new
// command should add its missing, extra and out-of-range arguments here.
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage_Test,
    testing::Values(
        Usage_Case{"NoCommand", ""}, Usage_Case{"UnknownCommand", "frobnicate"},
        Usage_Case{"UnknownOption", "--bogus list"}, Usage_Case{"RegWithoutVerb", "reg"},
        Usage_Case{"RegGetWithoutAddress", "reg get"}, Usage_Case{"RegGetNotHex", "-d 0 reg get 0xZZ"},
        Usage_Case{"RegGetAddressTooWide", "-d 0 reg get 0x10000"},
        Usage_Case{"RegSetValueTooWide", "-d 0 reg set 0x20FF 0x100"},
        Usage_Case{"RegSetNegative", "-d 0 reg set 0x20FF -1"},
        Usage_Case{"GpioLevelTwo", "-d 0 gpio set 3 2"}, Usage_Case{"GpioLineNotNumber", "-d 0 gpio get x"},
        Usage_Case{"PieceIndexNotNumber", "-d 0 piece read one out.bin"},
        Usage_Case{"PieceReadWithoutFile", "-d 0 piece read 0"},
        Usage_Case{"UpdateWithoutImage", "-d 0 update"},
        Usage_Case{"UpdateTwoImages", "-d 0 update a.bin b.bin"},
        Usage_Case{"DumpSizeNotPieces", "-d 0 dump --size 100 out.bin"},
        Usage_Case{"ClassifyWithoutFile", "classify"}, Usage_Case{"DeviceWithoutValue", "list -d"},
        Usage_Case{"ListExtraArgument", "list extra"}, Usage_Case{"InfoExtraArgument", "info extra"},
        Usage_Case{"RegUnknownVerb", "reg poke 0x20FF"},
        Usage_Case{"RegSetWithoutValue", "-d 0 reg set 0x20FF"},
        Usage_Case{"SensorValueTooWide", "-d 0 reg set --sensor 0x3000 0x10000"},
        Usage_Case{"GpioWithoutVerb", "gpio"}, Usage_Case{"GpioUnknownVerb", "-d 0 gpio toggle 3"},
        Usage_Case{"GpioSetWithoutLevel", "-d 0 gpio set 3"},
        Usage_Case{"GpioOutputWithoutLine", "-d 0 gpio output"}, Usage_Case{"PieceWithoutVerb", "piece"},
        Usage_Case{"PieceIndexTooLarge", "-d 0 piece read 65536 out.bin"},
        Usage_Case{"PieceWriteWithoutFile", "-d 0 piece write 1"},
        Usage_Case{"ExidWriteWithoutFile", "-d 0 exid write"},
        Usage_Case{"ExidShowExtraArgument", "-d 0 exid show out.bin"},
        Usage_Case{"CalibRestoreWithoutFile", "-d 0 calib restore"},
        Usage_Case{"BackupWithoutFolder", "-d 0 backup"}, Usage_Case{"RestoreWithoutFolder", "-d 0 restore"},
        Usage_Case{"DumpWithoutFile", "-d 0 dump"}, Usage_Case{"DumpSizeZero", "-d 0 dump --size 0 out.bin"},
        Usage_Case{"DumpSizeNotNumber", "-d 0 dump --size big out.bin"},
        Usage_Case{"TwinWithoutFile", "-d 0 twin"},
        Usage_Case{"UpdateBackupDirWithoutValue", "-d 0 update image.bin --backup-dir"},
        Usage_Case{"I2cWithoutVerb", "i2c"}, Usage_Case{"I2cReadWithoutCount", "-d 0 i2c read 0x50 0x20"},
        Usage_Case{"I2cAddressBeyondSevenBits", "-d 0 i2c read 0x80 0x20 1"},
        Usage_Case{"I2cRegisterTooWide", "-d 0 i2c read 0x50 0x100 1"},
        Usage_Case{"I2cReadCountTooLarge", "-d 0 i2c read 0x50 0x20 61"},
        Usage_Case{"I2cWriteWithoutBytes", "-d 0 i2c write 0x50 0x10"},
        Usage_Case{"I2cWriteTooManyBytes",
                   "-d 0 i2c write 0x50 0x10 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
                   "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "
                   "01 01 01 01 01 01 01 01 01 01 01"},
        Usage_Case{"I2cWriteByteTooWide", "-d 0 i2c write 0x50 0x10 0x100"},
        Usage_Case{"UartWithoutText", "-d 0 uart"},
        Usage_Case{"UartTextTooLong",
                   "-d 0 uart uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},
        Usage_Case{"CommandWithoutBlock", "-d 0 command"},
        Usage_Case{"CommandBlockTooShort", "-d 0 command 0102"},
        Usage_Case{"CommandBlockNotHex", "-d 0 command zz000000000000000000000000000000"},
        Usage_Case{"XuWithoutVerb", "xu"}, Usage_Case{"XuUnitFive", "-d 0 xu get 5 3 1"},
        Usage_Case{"XuSelectorTooWide", "-d 0 xu get 4 0x100 1"},
        Usage_Case{"XuGetLengthZero", "-d 0 xu get 4 3 0"},
        Usage_Case{"XuGetLengthTooLong", "-d 0 xu get 4 3 4097"},
        Usage_Case{"XuGetWithoutLength", "-d 0 xu get 4 3"},
        Usage_Case{"XuSetWithoutBytes", "-d 0 xu set 4 2"},
        Usage_Case{"XuSetByteTooWide", "-d 0 xu set 4 2 100"},
        Usage_Case{"CaptureWithoutFolder", "-d 0 capture"},
        Usage_Case{"CaptureSizeWithoutHeight", "-d 0 capture f --size 640"},
        Usage_Case{"CaptureSizeWithoutWidth", "-d 0 capture f --size x480"},
        Usage_Case{"CaptureSizeNegative", "-d 0 capture f --size 640x-480"},
        Usage_Case{"CaptureSizeTrailing", "-d 0 capture f --size 640x480p"},
        Usage_Case{"CaptureUnknownFormat", "-d 0 capture f --format h264"},
        Usage_Case{"CaptureNoFrames", "-d 0 capture f -n 0"},
        Usage_Case{"CaptureCountNotNumber", "-d 0 capture f -n many"}),
    [](const testing::TestParamInfo<Usage_Case>& info) { return std::string(info.param.name); });

// Help has to work without a scenario and for verbs below a command, such as reg get, where the
// required address is missing. It goes to standard output with exit 0, unlike the usage errors
// above.
TEST_F(Tool_Test, HelpOfEveryCommandExitsZero) {
    for (const char* args :
         {"--help",         "list --help",    "info --help",    "reg --help",      "reg get --help",
          "reg set --help", "gpio --help",    "piece --help",   "exid --help",     "calib --help",
          "backup --help",  "restore --help", "dump --help",    "twin --help",     "classify --help",
          "update --help",  "check --help",   "i2c --help",     "i2c read --help", "i2c write --help",
          "uart --help",    "debug --help",   "command --help", "capture --help",  "xu get --help",
          "xu set --help"}) {
        Tool_Run r = run_bare(args);
        EXPECT_EQ(r.status, 0) << args << r.err;
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args;
    }
}

}  // namespace

namespace {

TEST_F(Tool_Test, GpioGetReadsTheLevelDrivenFromOutside) {
    // Line numbers are strings because they are JSON object keys. One line is high and one low, so
    // a tool that answers with a constant level fails for one of them.
    nlohmann::json s = zelkora_test::scenario_json(
        {zelkora_test::camera_json("SPCA2650", "/dev/video0", {{"gpio_inputs", {{"3", 1}, {"4", 0}}}})});
    std::string path = scenario(s);
    for (auto [line, level] : {std::pair<int, int>{3, 1}, {4, 0}}) {
        Tool_Run r = run(path, "--json gpio get " + std::to_string(line));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.json()["line"], line);
        EXPECT_EQ(r.json()["level"], level) << line;
    }
}

TEST_F(Tool_Test, CheckTellsCamerasFromNodesNotIdentified) {
    nlohmann::json s = kTwoCameras;
    // This node answers the capability query but is no camera the tool can identify. It must show
    // up in the node list without being counted among the cameras.
    s["foreign_nodes"] = {{{"node", "/dev/video5"}, {"kind", "querycap_only"}}};
    Tool_Run r = run(scenario(s), "--json check");
    EXPECT_EQ(r.status, 1) << "a node that is no camera of this system is a finding";
    nlohmann::json doc = r.json();
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["cameras"].size(), 2u);
    EXPECT_EQ(doc["cameras"][0]["serial"], "VCAM0001");
    EXPECT_EQ(doc["cameras"][1]["serial"], "VCAM0002");
    // Capture nodes: the two cameras and the foreign one; metadata nodes are no finding.
    std::map<std::string, std::string> identified;
    // Metadata nodes must carry neither chip nor camera and are then skipped, so that the map
    // below holds capture nodes alone. Another role than these two fails the test.
    for (const auto& n : doc["nodes"]) {
        if (n["role"] == "metadata") {
            EXPECT_EQ(n["chip"], "") << n.dump();
            EXPECT_TRUE(n["camera"].is_null()) << n.dump();
            continue;
        }
        EXPECT_EQ(n["role"], "capture") << n.dump();
        identified[n["node"]] = n["chip"];
        // The foreign node has an empty chip and so no camera to compare. For an identified node,
        // the camera entry must point back to the same node.
        if (n["chip"] != "") {
            EXPECT_EQ(n["camera"]["node"], n["node"]) << n.dump();
        }
    }
    // Comparing the whole map also catches a capture node that is missing or one too many, which
    // separate lookups would not.
    EXPECT_EQ(identified,
              (std::map<std::string, std::string>{
                  {"/dev/video0", "SPCA2650"}, {"/dev/video1", "SPCA2281"}, {"/dev/video5", ""}}));
    // The same two cameras without the foreign node give exit 0, which shows that this node alone
    // caused the finding above.
    Tool_Run clean = run(scenario(kTwoCameras), "check");
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_NE(clean.out.find("/dev/video1: capture, uvcvideo, read-write, SPCA2281"), std::string::npos)
        << clean.out;
}

// Nodes the user cannot open or that answer nothing are listed too, each with why and the fix;
// no usable camera at all is exit 3, a finding beside a usable camera exit 1.
TEST_F(Tool_Test, CheckListsNodesItCannotOpenOrQueryWithTheFix) {
    // The scenario names one camera at /dev/video0, yet /dev/video1 appears as well: it is that
    // camera's metadata node. The foreign nodes therefore start at 6, clear of both.
    nlohmann::json s = zelkora_test::scenario_json({zelkora_test::camera_json("SPCA2650", "/dev/video0")});
    s["foreign_nodes"] = {{{"node", "/dev/video6"}, {"kind", "unopenable"}},
                          {{"node", "/dev/video7"}, {"kind", "no_querycap"}}};
    Tool_Run r = run(scenario(s), "check");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("/dev/video0: capture, uvcvideo, read-write, SPCA2650\n"), std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("/dev/video1: metadata, uvcvideo, read-write, metadata node (no camera of its own)\n"),
        std::string::npos)
        << r.out;
    // The match ends after "fix: ", so the advice itself is left open here; the JSON part below
    // looks for the video group in it.
    EXPECT_NE(r.out.find("/dev/video6: cannot open: Permission denied\n  fix: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/dev/video7: does not answer the V4L2 capability query\n  fix: plug the camera in "
                         "again, or reload uvcvideo (sudo modprobe -r uvcvideo; sudo modprobe uvcvideo)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 camera(s) identified\n"), std::string::npos) << r.out;

    // The same findings again as JSON, where problem and fix are separate fields and null for a
    // node that has nothing wrong.
    Tool_Run json = run(scenario(s), "--json check");
    EXPECT_EQ(json.status, 1);
    std::map<std::string, nlohmann::json> nodes;
    const nlohmann::json doc = json.json();
    for (const auto& n : doc["nodes"]) nodes[n["node"].get<std::string>()] = n;
    // Two nodes of the camera and two foreign ones. ASSERT matters here: operator[] on the map
    // would quietly insert a null entry for a missing node, and the null checks below would then
    // pass.
    ASSERT_EQ(nodes.size(), 4u) << json.out;
    EXPECT_EQ(nodes["/dev/video6"]["role"], "cannot open");
    EXPECT_EQ(nodes["/dev/video6"]["problem"], "cannot open: Permission denied");
    EXPECT_NE(nodes["/dev/video6"]["fix"].get<std::string>().find("group video"), std::string::npos);
    EXPECT_EQ(nodes["/dev/video7"]["role"], "no answer");
    EXPECT_TRUE(nodes["/dev/video0"]["problem"].is_null());
    EXPECT_EQ(nodes["/dev/video0"]["camera"]["chip"], "SPCA2650");
    EXPECT_TRUE(nodes["/dev/video1"]["fix"].is_null());

    // The node now has the name a camera usually has, but it cannot be opened and no camera stands
    // beside it. The finding is the same kind as before, yet the exit code rises from 1 to 3,
    // because nothing usable is left.
    nlohmann::json unusable = zelkora_test::scenario_json({});
    unusable["foreign_nodes"] = {{{"node", "/dev/video0"}, {"kind", "unopenable"}}};
    Tool_Run none = run(scenario(unusable, "unusable"), "check");
    EXPECT_EQ(none.status, 3) << none.out;
    EXPECT_NE(none.out.find("/dev/video0: cannot open: Permission denied\n  fix: "), std::string::npos)
        << none.out;
    EXPECT_NE(none.out.find("0 camera(s) identified\n"), std::string::npos) << none.out;
}

}  // namespace
