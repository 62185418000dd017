// SPDX-License-Identifier: LicenseRef-zelkora
// Loading the flash command set into the ISP (Set_Flash_type) and asking the frame length
// (Get_Flash_Length_Mes), chip by chip, with their failure behaviours.
#include <cerrno>

#include "Chip_Fixture.h"
#include "Register_Trace.h"

namespace {

using chips_test::Chip_Test;
using chips_test::Log_Capture;
using Bytes = std::vector<uint8_t>;
using zelkora_test::fail;

// The search resumes one character after each hit, so overlapping occurrences count too.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- Set_Flash_type ----------------------------------------------------------------------

struct Load_Case {
    const char* chip;
    const char* flash;
    bool reset;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;  // index / command byte, groups 1..12
};

// googletest finds this by argument-dependent lookup and prints the case with it in failure
// messages, instead of dumping the struct's raw bytes.
void PrintTo(const Load_Case& c, std::ostream* os) {
    *os << c.chip << " " << c.flash << (c.reset ? " ReSet" : "");
}

// Index 8 is the chip erase slot. It holds 0xFF here and 0xC7 in kMxChipErase, and the other
// eleven pairs are the same in both lists.
const std::vector<std::pair<uint8_t, uint8_t>> kMxNoChipErase = {
    {1, 0x03}, {2, 0x0B}, {3, 0x05}, {4, 0x06},  {5, 0x04},  {6, 0x20},
    {7, 0xD8}, {8, 0xFF}, {9, 0x02}, {10, 0xFF}, {11, 0xFF}, {12, 0x01}};
const std::vector<std::pair<uint8_t, uint8_t>> kMxChipErase = {{1, 0x03}, {2, 0x0B},  {3, 0x05},  {4, 0x06},
                                                               {5, 0x04}, {6, 0x20},  {7, 0xD8},  {8, 0xC7},
                                                               {9, 0x02}, {10, 0xFF}, {11, 0xFF}, {12, 0x01}};
// Differs from the MX list in four slots: 2 is 0xFF instead of 0x0B, 7 is 0x52 instead of 0xD8,
// and 10 and 11 carry 0xAF and 0x50 where MX has 0xFF.
const std::vector<std::pair<uint8_t, uint8_t>> kSstNoChipErase = {
    {1, 0x03}, {2, 0xFF}, {3, 0x05}, {4, 0x06},  {5, 0x04},  {6, 0x20},
    {7, 0x52}, {8, 0xFF}, {9, 0x02}, {10, 0xAF}, {11, 0x50}, {12, 0x01}};
// Differs from the MX list only in slot 6, 0xD7 instead of 0x20. That byte tells a PMC load from
// an MX load in the cases below.
const std::vector<std::pair<uint8_t, uint8_t>> kPmcNoChipErase = {
    {1, 0x03}, {2, 0x0B}, {3, 0x05}, {4, 0x06},  {5, 0x04},  {6, 0xD7},
    {7, 0xD8}, {8, 0xFF}, {9, 0x02}, {10, 0xFF}, {11, 0xFF}, {12, 0x01}};
const std::vector<std::pair<uint8_t, uint8_t>> kPmcChipErase = {
    {1, 0x03}, {2, 0x0B}, {3, 0x05}, {4, 0x06},  {5, 0x04},  {6, 0xD7},
    {7, 0xD8}, {8, 0xC7}, {9, 0x02}, {10, 0xFF}, {11, 0xFF}, {12, 0x01}};

class Set_Flash_Type_Test : public Chip_Test, public ::testing::WithParamInterface<Load_Case> {};

// Each group is a length query and a one-byte write on selector 7 (the table index), then the same
// two on selector 8 (the command byte). Twelve groups of four make the 48 requests. The check
// covers both the traffic and what the model's command table holds afterwards.
TEST_P(Set_Flash_Type_Test, SendsTwelveGroupsOfFourRequests) {
    const Load_Case& c = GetParam();
    nlohmann::json camera = {{"chip", c.chip}, {"flash", c.flash}};
    // On the chips other than these two, the part is recognised from bytes read through the flash
    // port, so the port is told to answer 20 7F 9D. The three bytes are given twice because the
    // SPCA2281 reads six.
    if (std::string(c.flash) == "PM25LD512" && std::string(c.chip) != "SPCA2620" &&
        std::string(c.chip) != "SPCA2085")
        camera["port_id_bytes"] = {0x20, 0x7F, 0x9D, 0x20, 0x7F, 0x9D};
    vcam::Camera_Model& model = open_camera(camera);
    auto chip = identified_chip(c.chip);
    Log_Capture log;
    EXPECT_EQ(chip->Set_Flash_type(c.reset), 0);
    auto q = xu();
    // Must be an ASSERT: the loop below indexes up to q[47] and would run past the end of a
    // shorter list.
    ASSERT_EQ(q.size(), 48u);
    const uint8_t unit = chips_test::unit_of(c.chip);
    for (size_t k = 0; k < 12; ++k) {
        // Group k starts at request 4 * k. For k = 7 these are requests 28 to 31, which carry
        // index 8, the chip erase slot.
        const vcam::Event* g = &q[4 * k];
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i].unit, unit);
        EXPECT_EQ(g[0].selector, 7);
        EXPECT_EQ(g[0].query, UVC_GET_LEN);
        EXPECT_EQ(g[1].selector, 7);
        EXPECT_EQ(g[1].query, UVC_SET_CUR);
        EXPECT_EQ(g[1].data, Bytes{c.pairs[k].first}) << "group " << k + 1;
        EXPECT_EQ(g[2].selector, 8);
        EXPECT_EQ(g[2].query, UVC_GET_LEN);
        EXPECT_EQ(g[3].selector, 8);
        EXPECT_EQ(g[3].query, UVC_SET_CUR);
        EXPECT_EQ(g[3].data, Bytes{c.pairs[k].second}) << "group " << k + 1;
        // The index byte sent on selector 7 is the table slot itself, so slot 0 is not covered by
        // the pairs.
        EXPECT_EQ(model.flash_cmd_table[c.pairs[k].first], c.pairs[k].second);
    }
    // One pause of 1000000 follows from each request, the length queries included.
    EXPECT_EQ(world().log().pauses(), std::vector<uint64_t>(48, 1000000));
    // A complete load writes two trace lines with this ending.
    EXPECT_EQ(count_of(log.text(), ")-Set_Flash_type\r\n"), 2);
}

// The third field is the argument of Set_Flash_type: with false, slot 8 is expected as 0xFF, with
// true as the set's real chip erase byte, 0xC7 in these cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, Set_Flash_Type_Test,
    ::testing::Values(Load_Case{"SPCA2620", "MX25L512", false, kMxNoChipErase},
                      Load_Case{"SPCA2620", "MX25L512", true, kMxChipErase},
                      Load_Case{"SPCA2620", "PM25LD512", false, kPmcNoChipErase},
                      Load_Case{"SPCA2085", "SST25VF512", false, kSstNoChipErase},
                      Load_Case{"SPCA2650", "GD25Q40C", false, kMxNoChipErase},
                      Load_Case{"SPCA2650", "PM25LD512", true, kPmcChipErase},
                      Load_Case{"SPCA2282", "GD25Q40C", true, kMxChipErase},
                      Load_Case{"SPCA2281", "GD25Q40C", false, kMxNoChipErase},
                      // The SPCA2281's ISP is given the MX set for a PMC flash; ReSet sends the PMC set.
                      Load_Case{"SPCA2281", "PM25LD512", false, kMxNoChipErase},
                      Load_Case{"SPCA2281", "PM25LD512", true, kPmcChipErase}),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in these names and needs them
        // unique. SPCA2620 with MX25L512 occurs twice, so the suffix is what keeps the two apart.
        return std::string(info.param.chip) + "_" + info.param.flash + (info.param.reset ? "_ReSet" : "");
    });

class Unknown_Flash_Test : public Chip_Test, public ::testing::WithParamInterface<const char*> {};

// AT25SF041 is recognised as a part, yet has no command set. The first call therefore returns its
// part number, while the call with a pointer reports SF_UNKNOW and fills both records with 0xFF
// commands. Loading must then be refused before any request goes out.
TEST_P(Unknown_Flash_Test, FlashWithoutCommandSetIsRefusedWithoutARequest) {
    vcam::Camera_Model& model = open_camera({{"chip", GetParam()}, {"flash", "AT25SF041"}});
    auto chip = chips_test::make_chip(GetParam(), new_holder());
    EXPECT_EQ(chip->Read_Flash_type(), static_cast<int32_t>(SF_AT25SF041));
    uint8_t type = 0;
    Serial_Flash_Command returned = chip->Read_Flash_type(&type);
    EXPECT_EQ(type, SF_UNKNOW);
    EXPECT_EQ(returned.SF_TYPE, SF_UNKNOW);
    // No byte of the records is left undefined: nothing in them could be sent as a command.
    const auto* r = reinterpret_cast<const uint8_t*>(&returned);
    const auto* s = reinterpret_cast<const uint8_t*>(&chip->SF_Command_Set);
    // Only the twelve command bytes are compared with 0xFF. SF_ReadId lies after them and is
    // expected to be 0.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(r[i], 0xFF) << i;
        EXPECT_EQ(s[i], 0xFF) << i;
    }
    EXPECT_EQ(returned.SF_ReadId, 0);
    // Identification sends requests of its own, so the log is emptied here. Otherwise the check
    // that xu() is empty would see them.
    world().log().clear();
    // 0xEE is neither a command of the sets nor the 0xFF filler, so a slot that still holds it was
    // not written.
    model.flash_cmd_table.fill(0xEE);
    Log_Capture log;
    EXPECT_EQ(chip->Set_Flash_type(false), -4);
    EXPECT_EQ(chip->Set_Flash_type(true), -4);
    EXPECT_TRUE(xu().empty());
    EXPECT_EQ(model.flash_cmd_table[6], 0xEE);
    // A refused load writes two trace lines as well, so the two calls give four.
    EXPECT_EQ(count_of(log.text(), ")-Set_Flash_type\r\n"), 4);
}

INSTANTIATE_TEST_SUITE_P(Chips, Unknown_Flash_Test, ::testing::Values("SPCA2620", "SPCA2085", "SPCA2092"),
                         [](const auto& info) { return std::string(info.param); });

// The fourth command byte failing: groups 1 to 3 went out, the load stops at the failure and
// says the table could not be set.
TEST_F(Chip_Test, LoadStopsAtAFailedRequestAndFails) {
    open_camera({{"chip", "SPCA2620"}, {"flash", "MX25L512"}});
    auto chip = identified_chip("SPCA2620");
    // The last two arguments are how many matching requests fail and how many pass first. With 1
    // and 3, the command bytes of groups 1 to 3 go through and the one of group 4 fails.
    fail(EPIPE, 4, 8, UVC_SET_CUR, 1, 3);
    EXPECT_EQ(chip->Set_Flash_type(false), -4);
    const auto requests = xu();
    // Three whole groups are 12 requests, and the failing write is the fourth request of group 4,
    // which gives 16. A load that went on would send more.
    EXPECT_EQ(requests.size(), 16u);
    EXPECT_NE(requests.back().error, 0);
}

// ---- Get_Flash_Length_Mes ----------------------------------------------------------------

struct Request {
    uint8_t selector;
    uint8_t query;
    Bytes data;  // SET_CUR: the byte sent; empty: not checked
};

// One call of Get_Flash_Length_Mes: the camera it meets, an optional single fault, and the
// expected result, length, requests and number of trace lines.
struct Length_Case {
    const char* name;
    const char* chip;
    nlohmann::json camera;  // extra keys (frame length, flash)
    int fault_selector;     // -1: no fault
    int fault_query;
    // Number of matching requests that pass before the one that fails: 0 hits the first, 1 the
    // second.
    int fault_skip;
    int32_t result;
    uint16_t length;                // kUntouched: the caller's variable is left alone
    std::vector<Request> requests;  // besides register accesses
    int traces;
};

// Differs from the lengths the cases expect (512, 1024, 2048, 4096), so a variable that was not
// written cannot be mistaken for an answer.
constexpr uint16_t kUntouched = 0xBEEF;

void PrintTo(const Length_Case& c, std::ostream* os) { *os << c.name; }

class Frame_Length_Test : public Chip_Test, public ::testing::WithParamInterface<Length_Case> {};

TEST_P(Frame_Length_Test, AsksTheCameraAsTheChipDoes) {
    const Length_Case& c = GetParam();
    nlohmann::json camera = c.camera;
    camera["chip"] = c.chip;
    vcam::Camera_Model& model = open_camera(camera);
    auto chip = identified_chip(c.chip);
    // A nonzero seed makes a clearing write visible: 0x77 survives on chips that leave the
    // register alone.
    model.isp_regs[0x2501] = 0x77;
    // Set up after identified_chip, so that the skip count starts with the requests of the call
    // under test. The fault hits one request only, which lets the cases show whether the chip goes
    // on afterwards.
    if (c.fault_selector >= 0)
        fail(EIO, chips_test::unit_of(c.chip), c.fault_selector, c.fault_query, 1, c.fault_skip);
    Log_Capture log;
    uint16_t length = kUntouched;
    EXPECT_EQ(chip->Get_Flash_Length_Mes(length), c.result);
    EXPECT_EQ(length, c.length);
    std::vector<vcam::Event> others;
    for (const auto& e : xu()) {
        EXPECT_EQ(e.unit, chips_test::unit_of(c.chip));
        // Selectors 2 and 3 carry the register accesses. They are left out here and checked on
        // their own through isp_accesses below.
        if (e.selector != 2 && e.selector != 3) others.push_back(e);
    }
    // Must stop on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(others.size(), c.requests.size());
    for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(others[i].selector, c.requests[i].selector) << i;
        EXPECT_EQ(others[i].query, c.requests[i].query) << i;
        if (!c.requests[i].data.empty()) {
            EXPECT_EQ(others[i].data, c.requests[i].data) << i;
        }
    }
    // Only the SPCA2085 family clears 0x2501 first.
    bool clears = std::string(c.chip) == "SPCA2085" || std::string(c.chip) == "SPCA2092";
    EXPECT_EQ(chips_test::isp_accesses(xu()),
              clears ? std::vector<chips_test::Access>{chips_test::W(0x2501, 0x00)}
                     : std::vector<chips_test::Access>{});
    EXPECT_EQ(model.isp_regs[0x2501], clears ? 0x00 : 0x77);
    // The order matters as well as the write: the first request of the whole call must belong to
    // the register access.
    if (clears) {
        EXPECT_EQ(xu().front().selector, 2);
    }
    EXPECT_EQ(count_of(log.text(), ")-Get_Flash_Length_Mes\r\n"), c.traces);
}

const Request kLen10{0x10, UVC_GET_LEN, {}};
// The byte written to selector 0x10 follows the flash type: 0x00 for the default flash, 0x01 for
// the SST part.
const Request kSetId0{0x10, UVC_SET_CUR, {0x00}};
const Request kSetId1{0x10, UVC_SET_CUR, {0x01}};
const Request kLen0F{0x0F, UVC_GET_LEN, {}};
// An empty object rather than a null value: no extra keys, so the camera keeps the frame length of
// its chip.
const nlohmann::json kNone = nlohmann::json::object();
nlohmann::json frame(int length) { return {{"frame_length", length}}; }

// Three ways to fail are told apart. SPCA2620 and SPCA2650 stop at the first failure, return -3,
// leave the variable alone and write one trace line. SPCA2085 and SPCA2281 go on, still return -3
// and write three. If the length query itself fails there, the caller gets a preset: 1024 on the
// SPCA2085 although the camera says 2048, and 4096 on the SPCA2281 although it says 1024. Success
// writes two lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, Frame_Length_Test,
    ::testing::Values(
        Length_Case{"Spca2620", "SPCA2620", kNone, -1, 0, 0, 0, 1024, {kLen10, kSetId0, kLen0F}, 2},
        Length_Case{
            "Spca2620Frame2048", "SPCA2620", frame(2048), -1, 0, 0, 0, 2048, {kLen10, kSetId0, kLen0F}, 2},
        Length_Case{"Spca2620SstSendsReadId1",
                    "SPCA2620",
                    {{"flash", "SST25VF512"}},
                    -1,
                    0,
                    0,
                    0,
                    1024,
                    {kLen10, kSetId1, kLen0F},
                    2},
        Length_Case{"Spca2620StopsAtFailedSetCur",
                    "SPCA2620",
                    kNone,
                    0x10,
                    UVC_SET_CUR,
                    0,
                    -3,
                    kUntouched,
                    {kLen10, kSetId0},
                    1},
        Length_Case{"Spca2620FailedLengthLeavesVariable",
                    "SPCA2620",
                    kNone,
                    0x0F,
                    UVC_GET_LEN,
                    0,
                    -3,
                    kUntouched,
                    {kLen10, kSetId0, kLen0F},
                    1},
        Length_Case{"Spca2085", "SPCA2085", kNone, -1, 0, 0, 0, 1024, {kLen10, kSetId0, kLen0F}, 2},
        Length_Case{"Spca2085GoesOnAfterFailedSetCur",
                    "SPCA2085",
                    frame(2048),
                    0x10,
                    UVC_SET_CUR,
                    0,
                    -3,
                    2048,
                    {kLen10, kSetId0, kLen0F},
                    3},
        Length_Case{"Spca2085FailedLengthGivesPreset",
                    "SPCA2085",
                    frame(2048),
                    0x0F,
                    UVC_GET_LEN,
                    0,
                    -3,
                    1024,
                    {kLen10, kSetId0, kLen0F},
                    3},
        Length_Case{"Spca2092SstSendsReadId1",
                    "SPCA2092",
                    {{"flash", "SST25VF512"}},
                    -1,
                    0,
                    0,
                    0,
                    1024,
                    {kLen10, kSetId1, kLen0F},
                    2},
        Length_Case{"Spca2281", "SPCA2281", kNone, -1, 0, 0, 0, 4096, {kLen10, kSetId0, kLen0F}, 2},
        Length_Case{"Spca2281FailedLengthGivesPreset",
                    "SPCA2281",
                    frame(1024),
                    0x0F,
                    UVC_GET_LEN,
                    0,
                    -3,
                    4096,
                    {kLen10, kSetId0, kLen0F},
                    3},
        Length_Case{"Spca2281GoesOnAfterFailedFirst",
                    "SPCA2281",
                    frame(2048),
                    0x10,
                    UVC_GET_LEN,
                    0,
                    -3,
                    2048,
                    {kLen10, kSetId0, kLen0F},
                    3},
        Length_Case{"Spca2650UsesSecondAnswer", "SPCA2650", kNone, -1, 0, 0, 0, 1024, {kLen0F, kLen0F}, 2},
        Length_Case{"Spca2650StopsAtFirstFailure",
                    "SPCA2650",
                    kNone,
                    0x0F,
                    UVC_GET_LEN,
                    0,
                    -3,
                    kUntouched,
                    {kLen0F},
                    1},
        Length_Case{"Spca2650SecondFailing",
                    "SPCA2650",
                    frame(2048),
                    0x0F,
                    UVC_GET_LEN,
                    1,
                    -3,
                    kUntouched,
                    {kLen0F, kLen0F},
                    1},
        Length_Case{"Spca2282", "SPCA2282", frame(512), -1, 0, 0, 0, 512, {kLen0F, kLen0F}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
