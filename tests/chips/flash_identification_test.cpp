// SPDX-License-Identifier: LicenseRef-zelkora
// Serial-flash identification: every answer of both decision lists to its part, type and
// command sets, the requests and port frames that read the answers, and the log line.
#include <cerrno>
#include <cstring>

#include "Chip_Fixture.h"
#include "Register_Trace.h"

namespace {

using chips_test::Access;
using chips_test::Chip_Test;
using chips_test::Log_Capture;
using chips_test::R;
using chips_test::W;
using zelkora_test::fail;

using Bytes = std::vector<uint8_t>;

// The command sets, field order Read .. WRSR, ReadId, TYPE.
const Bytes kPmc = {0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x00};
// The one set here with a ReadId of 1 and with 0x60 as chip erase (offset 7); the others with a
// chip erase command use 0xC7.
const Bytes kSst = {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01, 0x01};
const Bytes kMx = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x02};
// Same commands as kMx. Only the last byte, the type, differs (3 instead of 2), so a comparison of
// the commands alone would not tell them apart.
const Bytes kEon = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00, 0x03};
// The record when there is no command set: twelve times 0xFF, ReadId 0 and type 6, which is
// SF_UNKNOW.
const Bytes kNone = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x06};

// Views the record as raw bytes. Comparing it with the 14-byte lists above works only while the
// struct is 14 single bytes without padding, in the same order. A field added to it needs a byte
// in each list.
Bytes bytes_of(const Serial_Flash_Command& c) {
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    return Bytes(p, p + sizeof c);
}

// Takes its argument by value, so the shared constants stay as they are. Offset 7 is the chip
// erase command, which is table slot 8 when loaded.
Bytes without_chip_erase(Bytes set) {
    set[7] = 0xFF;
    return set;
}

// The type is used as an index without a check, so it must be 0 to 6. The order of the names has
// to follow the numeric values of the SF_ types.
const char* type_name(uint8_t type) {
    static const char* names[] = {"SF_PMC", "SF_SST", "SF_MX", "SF_EON", "SF_AMIC", "SF_MX32", "SF_UNKNOW"};
    return names[type];
}

struct Flash_Case {
    std::string name;
    const char* chip;
    nlohmann::json camera;  // flash part or port bytes
    uint32_t part;
    // Points at one of the constants above, not at a copy. The target must outlive the cases,
    // since they are built before the tests run.
    const Bytes* set;     // SF_Command
    const Bytes* loaded;  // SF_Command_Set before chip erase is masked (the set, or MX on SPCA2281 PMC)
};

void PrintTo(const Flash_Case& c, std::ostream* os) { *os << c.name; }

class Flash_Decision_Test : public Chip_Test, public ::testing::WithParamInterface<Flash_Case> {
protected:
    // The chip comes from make_chip without the identification step, so each test starts with a
    // chip that has not read its flash yet.
    void SetUp() override {
        Chip_Test::SetUp();
        const Flash_Case& c = GetParam();
        nlohmann::json camera = c.camera;
        camera["chip"] = c.chip;
        model = &open_camera(camera);
        chip = chips_test::make_chip(c.chip, new_holder());
    }
    void TearDown() override {
        // The chip goes first, while what the base fixture set up is still there; the base is torn
        // down after it.
        chip.reset();
        Chip_Test::TearDown();
    }
    vcam::Camera_Model* model = nullptr;
    chips_test::Chip_Ptr chip;
};

// The call without an argument only returns the part number: it writes no log line and leaves
// SF_Command as it was.
TEST_P(Flash_Decision_Test, PartFromTheAnswers) {
    Log_Capture log;
    Serial_Flash_Command before = chip->SF_Command;
    EXPECT_EQ(chip->Read_Flash_type(), static_cast<int32_t>(GetParam().part));
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(bytes_of(chip->SF_Command), bytes_of(before));
}

// The call with a pointer does the full job: it reports the type, returns the set, stores it in
// SF_Command and stores the one for the ISP, chip erase masked, in SF_Command_Set. For an MX flash
// the two differ only at offset 7, 0xC7 against 0xFF.
TEST_P(Flash_Decision_Test, TypeAndCommandSetsFromThePart) {
    const Flash_Case& c = GetParam();
    Log_Capture log;
    // Not a type value, so the check below fails if the call leaves the variable alone.
    uint8_t type = 0xEE;
    Serial_Flash_Command returned = chip->Read_Flash_type(&type);
    EXPECT_EQ(type, c.set->back());
    EXPECT_EQ(bytes_of(returned), *c.set);
    EXPECT_EQ(bytes_of(chip->SF_Command), *c.set);
    EXPECT_EQ(bytes_of(chip->SF_Command_Set), without_chip_erase(*c.loaded));
    EXPECT_EQ(log.text(), std::string("\r\n[Put_Serial_Flash_Type_Name(SF_Type)]=Get_Flash_Type= ") +
                              type_name(c.set->back()) + " \r\n");
}

// Set_Flash_type(false) loads SF_Command_Set and Set_Flash_type(true) loads the full set of the
// flash. Both depend on an earlier Read_Flash_type that filled the records.
TEST_P(Flash_Decision_Test, IspIsLoadedWithTheSetWithoutChipErase) {
    const Flash_Case& c = GetParam();
    // The type itself is not wanted here; the call is made for the records it fills, and a null
    // pointer is accepted.
    chip->Read_Flash_type(nullptr);
    // Overwrites whatever the table holds after start-up, so the comparisons below can only pass
    // on bytes that were loaded.
    model->flash_cmd_table.fill(0xEE);
    int32_t result = chip->Set_Flash_type(false);
    if (c.set->back() == SF_UNKNOW) {
        EXPECT_EQ(result, -4);
        EXPECT_EQ(model->flash_cmd_table[1], 0xEE);
        return;
    }
    EXPECT_EQ(result, 0);
    Bytes expected = without_chip_erase(*c.loaded);
    // Table slots are counted from 1, so slots 1 to 12 match offsets 0 to 11. ReadId and type,
    // offsets 12 and 13, are not loaded.
    EXPECT_EQ(Bytes(model->flash_cmd_table.begin() + 1, model->flash_cmd_table.begin() + 13),
              Bytes(expected.begin(), expected.begin() + 12));
    EXPECT_EQ(chip->Set_Flash_type(true), 0);
    // For a PMC flash on the SPCA2281 this load changes more than chip erase: slot 6 goes from the
    // MX byte 0x20 to 0xD7.
    EXPECT_EQ(Bytes(model->flash_cmd_table.begin() + 1, model->flash_cmd_table.begin() + 13),
              Bytes(c.set->begin(), c.set->begin() + 12));
}

nlohmann::json flash(const char* part) { return {{"flash", part}}; }

// Answers to 0x9F, 0x90 and 0xAB: each line of the list by a catalogue part that gives it.
std::vector<Flash_Case> answer_cases() {
    struct Line {
        const char* flash;
        uint32_t part;
        const Bytes* set;
    };
    // An answer that matches no line ends as SF_UNDEFINED with the MX set, not with the empty one.
    // Only AT25SF041 gets kNone.
    const Line lines[] = {
        {"AT25SF041", SF_AT25SF041, &kNone},
        {"MX25L512", SF_MX25L512, &kMx},
        {"PM25LQ512", SF_PM25LQ512, &kMx},
        {"GD25D05", SF_GD25D05, &kMx},
        {"FM25F01", SF_FM25F01, &kMx},
        {"EN25Q40A", SF_EN25Q40A, &kEon},
        {"IS25LQ040B", SF_IS25LQ040B, &kMx},
        {"FM25Q04", SF_FM25Q04, &kMx},
        {"GD25Q40C", SF_GD25Q40C, &kMx},
        {"PM25LD512", SF_PM25LD512, &kPmc},
        {"SST25VF512", SF_SST25VF512, &kSst},
        {"W25X40CLSNIG", SF_W25X40CLSNIG, &kMx},
        {"PM25LV512", SF_PM25LV512, &kPmc},
        {"UNLISTED", SF_UNDEFINED, &kMx},
        // Same answer to 0x9F as an earlier line: the earlier line wins.
        {"IS25LQ512", SF_PM25LQ512, &kMx},
        {"GD25Q512", SF_GD25D05, &kMx},
    };
    std::vector<Flash_Case> cases;
    // Sixteen lines on three chips give 48 cases, and the chip in the name keeps the names unique.
    // Set and loaded set are the same on these chips.
    for (const char* chip : {"SPCA2620", "SPCA2085", "SPCA2092"})
        for (const auto& l : lines) {
            cases.push_back({std::string(chip) + "_" + l.flash, chip, flash(l.flash), l.part, l.set, l.set});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Answers, Flash_Decision_Test, ::testing::ValuesIn(answer_cases()),
                         [](const auto& info) { return info.param.name; });

// Port bytes: every step of the list, on both port chips (the SPCA2650 reads three bytes).
std::vector<Flash_Case> port_cases() {
    struct Line {
        const char* name;
        Bytes val_g;
        uint32_t part;
        bool six_bytes;  // needs Val_G[3..5]: SPCA2281 only
    };
    // Many hits are followed by a near miss, so that each byte compared is covered: A1 40 13 is
    // FM25Q04, while A1 40 12 is undefined. On some lines the known bytes come shifted by one
    // place, as 13 EF 30 beside EF 30 13.
    const Line lines[] = {
        {"A14013", {0xA1, 0x40, 0x13}, SF_FM25Q04, false},
        {"A14012", {0xA1, 0x40, 0x12}, SF_UNDEFINED, false},
        {"EF3013", {0xEF, 0x30, 0x13}, SF_W25X40CLSNIG, false},
        {"EF3014", {0xEF, 0x30, 0x14}, SF_UNDEFINED, false},
        {"131C30", {0x13, 0x1C, 0x30}, SF_EN25Q40A, false},
        {"10C840", {0x10, 0xC8, 0x40}, SF_GD25Q512, false},
        {"13C840", {0x13, 0xC8, 0x40}, SF_GD25Q40C, false},
        {"11C840", {0x11, 0xC8, 0x40}, SF_UNDEFINED, false},
        {"10C220", {0x10, 0xC2, 0x20}, SF_MX25L512, false},
        {"207F9D", {0x20, 0x7F, 0x9D}, SF_PM25LD512, false},
        {"11A131", {0x11, 0xA1, 0x31}, SF_FM25F01, false},
        {"139D40139D10", {0x13, 0x9D, 0x40, 0x13, 0x9D, 0x10}, SF_IS25LQ512, true},
        {"139D40139D13", {0x13, 0x9D, 0x40, 0x13, 0x9D, 0x13}, SF_IS25LQ040B, true},
        {"E09D40E09D40", {0xE0, 0x9D, 0x40, 0xE0, 0x9D, 0x40}, SF_UNDEFINED, true},
        {"139D40", {0x13, 0x9D, 0x40}, SF_UNDEFINED, false},  // SPCA2650: the sixth byte is not read
        {"13EF30", {0x13, 0xEF, 0x30}, SF_W25X40CLSNIG, false},
        {"E04013", {0xE0, 0x40, 0x13}, SF_BG25Q40A, false},
        {"E04113", {0xE0, 0x41, 0x13}, SF_UNDEFINED, false},
        {"1C3013", {0x1C, 0x30, 0x13}, SF_EN25Q40A, false},
        {"1C3112", {0x1C, 0x31, 0x12}, SF_EN25F20A, false},
        {"1C3212", {0x1C, 0x32, 0x12}, SF_UNDEFINED, false},
        {"C84013", {0xC8, 0x40, 0x13}, SF_GD25Q40C, false},
        {"C84113", {0xC8, 0x41, 0x13}, SF_UNDEFINED, false},
        {"000000", {0x00, 0x00, 0x00}, SF_UNDEFINED, false},
    };
    std::vector<Flash_Case> cases;
    for (const char* chip : {"SPCA2650", "SPCA2282", "SPCA2281"}) {
        bool six = std::string(chip) == "SPCA2281";
        for (const auto& l : lines) {
            if (l.six_bytes && !six) continue;
            // Drops a single line, 13 9D 40. Its expectation holds for a chip that reads three
            // bytes; the SPCA2281 also looks at the sixth, and the six-byte lines cover that.
            if (six && l.val_g.size() == 3 && l.part == SF_UNDEFINED && l.val_g[1] == 0x9D) continue;
            Bytes bytes = l.val_g;
            // Fills up the six bytes the SPCA2281 reads: A1 40 13 becomes A1 40 13 A1 40 13. The
            // source is the line's own vector, because inserting a vector's own range into itself
            // is not allowed.
            if (six && bytes.size() == 3) bytes.insert(bytes.end(), l.val_g.begin(), l.val_g.end());
            bool pmc = l.part == SF_PM25LD512;
            // Everything but PM25LD512 gets the MX set here, undefined parts included. EN25Q40A
            // does too, although the other three chips give it the EON set. The last field is the
            // exception for the SPCA2281, which loads MX for a PMC flash.
            cases.push_back({std::string(chip) + "_" + l.name,
                             chip,
                             {{"port_id_bytes", bytes}},
                             l.part,
                             pmc ? &kPmc : &kMx,
                             pmc && six ? &kMx : (pmc ? &kPmc : &kMx)});
        }
        // Without chosen bytes the port reaches the flash itself.
        cases.push_back(
            {std::string(chip) + "_RealGD25Q40C", chip, flash("GD25Q40C"), SF_GD25Q40C, &kMx, &kMx});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Port, Flash_Decision_Test, ::testing::ValuesIn(port_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- The requests behind the answers -----------------------------------------------------

class Flash_Requests_Test : public Chip_Test {};

// Three rounds of six requests: choose table index 13, write the command to it, then read the
// three-byte answer on selector 0x17. Every write or read is preceded by its length query.
TEST_F(Flash_Requests_Test, CommandTableChipsAskThreeCommandsAtIndexThirteen) {
    open_camera({{"chip", "SPCA2620"}, {"flash", "MX25L512"}});
    auto chip = chips_test::make_chip("SPCA2620", new_holder());
    EXPECT_EQ(chip->Read_Flash_type(), static_cast<int32_t>(SF_MX25L512));
    auto q = xu();
    ASSERT_EQ(q.size(), 18u);
    const uint8_t commands[] = {0x9F, 0x90, 0xAB};
    for (int i = 0; i < 3; ++i) {
        const vcam::Event* g = &q[6 * i];
        struct Expect {
            uint8_t selector, query;
            uint16_t size;
            Bytes data;
        };
        // A length query answers with two bytes, low byte first, so 0x03, 0x00 means 3. The empty
        // data of the last row means the answer is not compared, since it differs for each
        // command.
        const Expect rows[] = {{7, UVC_GET_LEN, 2, {0x01, 0x00}},    {7, UVC_SET_CUR, 1, {0x0D}},
                               {8, UVC_GET_LEN, 2, {0x01, 0x00}},    {8, UVC_SET_CUR, 1, {commands[i]}},
                               {0x17, UVC_GET_LEN, 2, {0x03, 0x00}}, {0x17, UVC_GET_CUR, 3, {}}};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(g[k].unit, 4);
            EXPECT_EQ(g[k].selector, rows[k].selector) << i << "/" << k;
            EXPECT_EQ(g[k].query, rows[k].query) << i << "/" << k;
            EXPECT_EQ(g[k].size, rows[k].size) << i << "/" << k;
            if (!rows[k].data.empty()) {
                EXPECT_EQ(g[k].data, rows[k].data) << i << "/" << k;
            }
        }
    }
    EXPECT_EQ(q[5].data, (Bytes{0xC2, 0x20, 0x10}));  // the flash's own answer to 0x9F
    EXPECT_EQ(world().log().pauses().size(), 18u);
}

TEST_F(Flash_Requests_Test, FailedAnswersDecideAsUnrecognisedAndMx) {
    open_camera({{"chip", "SPCA2085"}, {"flash", "PM25LD512"}});
    // With a count of -1 the fault stays on. It has to, because both Read_Flash_type calls below
    // ask for answers. The PMC flash would give kPmc if an answer got through, so kMx shows the
    // fallback.
    fail(EIO, 4, 0x17, UVC_GET_CUR, -1);
    auto chip = chips_test::make_chip("SPCA2085", new_holder());
    EXPECT_EQ(chip->Read_Flash_type(), static_cast<int32_t>(SF_UNDEFINED));
    uint8_t type = 0xEE;
    EXPECT_EQ(bytes_of(chip->Read_Flash_type(&type)), kMx);
    EXPECT_EQ(type, SF_MX);
}

TEST_F(Flash_Requests_Test, Spca2650RunsOneIdentificationFrameOnItsPort) {
    open_camera({{"chip", "SPCA2650"}, {"flash", "GD25Q40C"}});
    auto chip = chips_test::make_chip("SPCA2650", new_holder());
    chip->Read_Flash_type(nullptr);
    const std::vector<Access> b_id = {W(0x2C25, 0x10), W(0x2C24, 0x9F), W(0x2C26, 0x03), W(0x2C27, 0x00),
                                      W(0x2C2A, 0x00), W(0x2C25, 0x01), R(0x2C25),       R(0x2C24),
                                      R(0x2C24),       R(0x2C24)};
    EXPECT_EQ(chips_test::isp_accesses(xu()), b_id);
    // One register access takes four requests, so the ten accesses account for 40. Any other
    // request would break the count.
    EXPECT_EQ(xu().size(), 4 * b_id.size());       // nothing but register accesses
    EXPECT_EQ(world().log().pauses().size(), 0u);  // pairs only, no waits of its own
}

TEST_F(Flash_Requests_Test, Spca2281RunsItsIdentificationFrameTwiceOnUnit3) {
    open_camera({{"chip", "SPCA2281"}, {"flash", "GD25Q40C"}});
    auto chip = chips_test::make_chip("SPCA2281", new_holder());
    chip->Read_Flash_type(nullptr);
    std::vector<Access> a_id = {W(0x2020, 0x80), W(0x2022, 0x04), R(0x2021), W(0x2025, 0x00),
                                W(0x2022, 0x9F)};
    // Six data bytes are read, alternately from 0x2023 and 0x2024, each followed by a read of
    // 0x2021. One run is 18 accesses, 13 of them reads.
    for (int i = 0; i < 6; ++i) {
        a_id.push_back(R(i % 2 == 0 ? 0x2023 : 0x2024));
        a_id.push_back(R(0x2021));
    }
    a_id.push_back(W(0x2025, 0x02));
    std::vector<Access> twice = a_id;
    twice.insert(twice.end(), a_id.begin(), a_id.end());
    EXPECT_EQ(chips_test::isp_accesses(xu()), twice);
    for (const auto& e : xu()) EXPECT_EQ(e.unit, 3);
}

// The fault ends exactly with the first run: one read passes and twelve fail, which is all 13
// reads of a run, so the second run gets the flash's real bytes.
TEST_F(Flash_Requests_Test, Spca2281DecidesOnTheSecondRunOnly) {
    open_camera({{"chip", "SPCA2281"}, {"flash", "GD25Q40C"}});
    // Every read of the first run after its first status read fails (12 reads); were the
    // first run's bytes used, they would all be 0.
    fail(EIO, 3, 3, UVC_GET_CUR, 12, 1);
    auto chip = chips_test::make_chip("SPCA2281", new_holder());
    EXPECT_EQ(chip->Read_Flash_type(), static_cast<int32_t>(SF_GD25Q40C));
}

// Without an earlier Read_Flash_type the load returns -1, not the -4 of a flash without a command
// set, and sends nothing. The record still has its initial content.
TEST_F(Flash_Requests_Test, ProtocolNotYetIdentifiedRefusesToLoadTheIsp) {
    open_camera({{"chip", "SPCA2281"}});
    auto chip = chips_test::make_chip("SPCA2281", new_holder());
    EXPECT_EQ(chip->Set_Flash_type(false), -1);
    EXPECT_TRUE(xu().empty());
    EXPECT_EQ(bytes_of(chip->SF_Command), kNone);
}

}  // namespace
