// SPDX-License-Identifier: LicenseRef-zelkora
// Chip identification: each chip test's rules on chosen identification bytes, what each
// test reads and logs, and the detection order of the factory with its fall-throughs.
#include <cerrno>

#include "Chip_Fixture.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2085_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2281_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2282_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2620_Protocol.h"
#include "Extension_Unit_Class/Extension_Unit_SPCA2650_Protocol.h"
#include "Faults.h"

namespace {

using chips_test::Chip_Test;
using chips_test::Log_Capture;
using chips_test::Protocol_Ptr;
using Chip = Extension_Unit_Base_Class::Chip_Enum;
using zelkora_test::fail;

// Pairs a chip's detection function with what a run of it should look like from outside. The
// requests suite derives its expected request count, unit and log text from these columns, so a
// change in what a This_Is_Me reads has to be matched here.
struct Chip_Test_Fn {
    const char* name;
    bool (*fn)(Extension_Unit_Base_Class*);
    // Also picks the camera in the tests below: 3 opens an SPCA2281 model, any other value an
    // SPCA2650.
    uint8_t unit;  // where its reads go
    // Each register read costs four requests, so 3 here stands for 12 requests in the log and 1
    // for 4.
    int reads;     // registers read
    bool logs;
};

// The rows stand in the order by which the detection cases further down count the tests: SPCA2650
// is the first, SPCA2085 the third, SPCA2282 the fifth. The lookup goes by name, so the order
// matters only for the fallback in test_named.
const Chip_Test_Fn kTests[] = {
    {"SPCA2650", &Extension_Unit_SPCA2650_Protocol::This_Is_Me, 4, 3, true},
    {"SPCA2281", &Extension_Unit_SPCA2281_Protocol::This_Is_Me, 3, 1, false},
    {"SPCA2085", &Extension_Unit_SPCA2085_Protocol::This_Is_Me, 4, 3, true},
    {"SPCA2620", &Extension_Unit_SPCA2620_Protocol::This_Is_Me, 4, 1, false},
    {"SPCA2282", &Extension_Unit_SPCA2282_Protocol::This_Is_Me, 4, 3, true},
};

// Compares by content, not by pointer. A name that matches no row yields the first row, so the
// test column of a Rule_Case must be spelled exactly as in kTests, or the SPCA2650 rules are run
// in its place.
const Chip_Test_Fn& test_named(const std::string& name) {
    for (const auto& t : kTests)
        if (name == t.name) return t;
    return kTests[0];
}

// Always two upper-case digits, so 0x0A gives "0A". The buffer holds these and the terminator,
// which is enough for a uint8_t. The result also goes into test names, where GoogleTest accepts
// letters, digits and underscores.
std::string hex(uint8_t v) {
    char text[3];
    snprintf(text, sizeof text, "%02X", v);
    return text;
}

// ---- One test on chosen bytes ------------------------------------------------------------

struct Rule_Case {
    // Names the row of kTests whose rules are run, not the chip expected: the SPCA2650 test given
    // 0xA8 should report SPCA2281.
    const char* test;
    uint8_t code;       // 0x20FF
    uint8_t id1;        // 0x2051
    uint8_t id2;        // 0x20D9
    uint32_t expected;  // Chip_Enum, UNKNOW = no match
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Rule_Case. A failing row then shows as "SPCA2085 C90100" instead of a dump of the struct's
// bytes.
void PrintTo(const Rule_Case& c, std::ostream* os) {
    *os << c.test << " " << hex(c.code) << hex(c.id1) << hex(c.id2);
}

class Chip_Rule_Test : public Chip_Test, public ::testing::WithParamInterface<Rule_Case> {};

TEST_P(Chip_Rule_Test, DecidesByItsTable) {
    const Rule_Case& c = GetParam();
    const Chip_Test_Fn& t = test_named(c.test);
    // The bytes sit on the unit the test reads, so only its rules decide.
    open_camera({{"chip", t.unit == 3 ? "SPCA2281" : "SPCA2650"},
                 {"id_registers", {{"20FF", c.code}, {"2051", c.id1}, {"20D9", c.id2}}}});
    // Made after open_camera because the holder takes the fixture's fd, which is -1 until then.
    // The chip test receives a plain pointer, so ownership stays here.
    std::unique_ptr<Extension_Unit_Base_Class> holder(new_holder());
    // Set before the call so that the last check can tell whether the chip test overwrote the
    // field. Identification may change ChipType but has to leave the framework version alone.
    holder->FrameWorkVersion = Extension_Unit_Base_Class::KROV_SOC;
    // The return value and ChipType must tell the same story: true with the chip's value, false
    // with UNKNOW. Checking both catches a test that reports a match without recording it, or
    // records one and returns false.
    EXPECT_EQ(t.fn(holder.get()), c.expected != Chip::UNKNOW);
    EXPECT_EQ(holder->ChipType, c.expected);
    EXPECT_EQ(holder->FrameWorkVersion, Extension_Unit_Base_Class::KROV_SOC);
}

// The rows probe both sides of each rule. For the SPCA2085 test, 33 00 02 gives SPCA2650 through
// the last row, while C9 00 02 has the same two identification bytes and gives UNKNOW, because C9
// is a named code that needs 01 00. A new rule needs an accepted row and a near miss.
INSTANTIATE_TEST_SUITE_P(
    Rules, Chip_Rule_Test,
    ::testing::Values(
        // The first test knows every chip code by 0x20FF alone.
        Rule_Case{"SPCA2650", 0x00, 0x00, 0x00, Chip::SPCA2650},
        Rule_Case{"SPCA2650", 0x04, 0x00, 0x02, Chip::SPCA2650},
        Rule_Case{"SPCA2650", 0xA8, 0x00, 0x00, Chip::SPCA2281},
        Rule_Case{"SPCA2650", 0xC5, 0x00, 0x07, Chip::SPCA2092},
        Rule_Case{"SPCA2650", 0xC9, 0x00, 0x00, Chip::SPCA2085},
        Rule_Case{"SPCA2650", 0xD2, 0x01, 0x01, Chip::SPCA2620},
        Rule_Case{"SPCA2650", 0xFF, 0x00, 0x00, Chip::SPCA2282},
        Rule_Case{"SPCA2650", 0xFE, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2650", 0x33, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2281", 0xA8, 0x00, 0x00, Chip::SPCA2281},
        Rule_Case{"SPCA2281", 0x04, 0x00, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2281", 0xC9, 0x01, 0x00, Chip::UNKNOW},
        // Named codes need their identification bytes and never fall through to the last row.
        Rule_Case{"SPCA2085", 0xC9, 0x01, 0x00, Chip::SPCA2085},
        Rule_Case{"SPCA2085", 0xC9, 0x00, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0xC9, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0xD2, 0x00, 0x00, Chip::SPCA2620},
        Rule_Case{"SPCA2085", 0xD2, 0x01, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0xD2, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0xC5, 0x01, 0x00, Chip::SPCA2092},
        Rule_Case{"SPCA2085", 0xC5, 0x01, 0x01, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0x33, 0x00, 0x02, Chip::SPCA2650},
        Rule_Case{"SPCA2085", 0x04, 0x00, 0x02, Chip::SPCA2650},
        Rule_Case{"SPCA2085", 0xFF, 0x00, 0x02, Chip::SPCA2650},
        Rule_Case{"SPCA2085", 0x33, 0x00, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0x33, 0x01, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2085", 0xFF, 0xFF, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2620", 0xC5, 0x00, 0x00, Chip::SPCA2092},
        Rule_Case{"SPCA2620", 0xC9, 0x00, 0x00, Chip::SPCA2085},
        Rule_Case{"SPCA2620", 0xD2, 0x05, 0x05, Chip::SPCA2620},
        Rule_Case{"SPCA2620", 0x04, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2620", 0xFF, 0xFF, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2620", 0xA8, 0x00, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2282", 0xC5, 0x01, 0x00, Chip::SPCA2092},
        Rule_Case{"SPCA2282", 0xC9, 0x01, 0x00, Chip::SPCA2085},
        Rule_Case{"SPCA2282", 0xD2, 0x00, 0x00, Chip::SPCA2620},
        Rule_Case{"SPCA2282", 0xFF, 0xFF, 0x00, Chip::SPCA2282},
        Rule_Case{"SPCA2282", 0xFF, 0x00, 0x00, Chip::UNKNOW},
        Rule_Case{"SPCA2282", 0xFF, 0xFF, 0x01, Chip::UNKNOW},
        Rule_Case{"SPCA2282", 0xFF, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2282", 0xC9, 0x00, 0x02, Chip::UNKNOW},
        Rule_Case{"SPCA2282", 0x33, 0x00, 0x02, Chip::SPCA2650},
        Rule_Case{"SPCA2282", 0x33, 0x00, 0x01, Chip::UNKNOW}),
    [](const auto& info) {
        const Rule_Case& c = info.param;
        // Gives names such as SPCA2085_C90100. GoogleTest requires the names in a suite to be
        // unique, so the same test with the same three bytes cannot be listed twice.
        return std::string(c.test) + "_" + hex(c.code) + hex(c.id1) + hex(c.id2);
    });

// ---- What each test reads and logs -------------------------------------------------------

class Chip_Test_Requests : public Chip_Test, public ::testing::WithParamInterface<Chip_Test_Fn> {};

// The three bytes differ from one another and match no rule, so the log text shows which register
// each value came from, and a test cannot stop early on a match.
TEST_P(Chip_Test_Requests, ReadsItsRegistersOnItsUnitAndLogsThem) {
    const Chip_Test_Fn& t = GetParam();
    open_camera({{"chip", t.unit == 3 ? "SPCA2281" : "SPCA2650"},
                 {"id_registers", {{"20FF", 0x3C}, {"2051", 0x5A}, {"20D9", 0x7E}}}});
    std::unique_ptr<Extension_Unit_Base_Class> holder(new_holder());
    // Starts after the holder is made, because the text is compared whole: a line written while
    // making the holder would otherwise break the comparison.
    Log_Capture log;
    EXPECT_FALSE(t.fn(holder.get()));
    auto q = xu();
    // Must stop the test on a mismatch, since the loop below indexes q up to 4 * reads - 1. The
    // count starts at zero because open_camera cleared the request log.
    ASSERT_EQ(static_cast<int>(q.size()), 4 * t.reads);
    // Addresses travel low byte first, so 0x20FF is sent as FF 20. A test with a single read uses
    // only the first entry.
    const std::vector<uint8_t> addresses[] = {{0xFF, 0x20}, {0x51, 0x20}, {0xD9, 0x20}};
    for (int i = 0; i < t.reads; ++i) {
        // Within each group of four the requests are GET_LEN, SET_CUR with the address, GET_LEN,
        // GET_CUR with the value. For the second register (i = 1) the address is therefore at q[5]
        // and the value read at q[7].
        EXPECT_EQ(q[4 * i + 1].data, addresses[i]) << "read " << i;
        EXPECT_EQ(q[4 * i + 3].query, UVC_GET_CUR);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(q[4 * i + k].unit, t.unit);
    }
    EXPECT_EQ(log.text(), t.logs ? "\t this 20ff 3c!\r\n\t this 2051 5a!\r\n\t this 20d9 7e!\r\n" : "");
    EXPECT_EQ(holder->ChipType, Chip::UNKNOW);
}

TEST_P(Chip_Test_Requests, FailedReadsIdentifyNothingAndLogThePresets) {
    const Chip_Test_Fn& t = GetParam();
    // Bytes every test would accept, were they read.
    open_camera({{"chip", t.unit == 3 ? "SPCA2281" : "SPCA2650"},
                 {"id_registers", {{"20FF", t.unit == 3 ? 0xA8 : 0xD2}, {"2051", 0x00}, {"20D9", 0x00}}}});
    // Only the value reads on selector 3 fail, on whichever unit and without limit; the address
    // writes on selector 2 still go through. What is left to decide on is what the test had in its
    // variables before reading.
    fail(EIO, -1, 3, UVC_GET_CUR, -1);
    std::unique_ptr<Extension_Unit_Base_Class> holder(new_holder());
    Log_Capture log;
    EXPECT_FALSE(t.fn(holder.get()));
    EXPECT_EQ(holder->ChipType, Chip::UNKNOW);
    // The SPCA2650 test has to start from FE and not 00, because its rules take code 00 as an
    // SPCA2650: a failed read would then identify a chip. FE matches none of its rules, as the row
    // FE 00 02 above checks. The other logging tests show 00.
    std::string code = std::string(t.name) == "SPCA2650" ? "fe" : "00";
    EXPECT_EQ(log.text(),
              t.logs ? "\t this 20ff " + code + "!\r\n\t this 2051 00!\r\n\t this 20d9 00!\r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Tests, Chip_Test_Requests, ::testing::ValuesIn(kTests),
                         [](const auto& info) { return std::string(info.param.name); });

// No camera is opened, so each function has to turn a null holder down before it uses it.
TEST_F(Chip_Test, NullHolderIsNoChip) {
    for (const auto& t : kTests) EXPECT_FALSE(t.fn(nullptr)) << t.name;
}

// The fault is in place before the holder is made, so its init runs under it too. Failure has to
// show as -1 with both fields at their unknown values, not as a chip guessed from unread bytes.
TEST_F(Chip_Test, EveryReadFailingLeavesTheHolderUnknown) {
    open_camera({{"chip", "SPCA2650"}});
    fail(EIO, -1, -1, -1, -1);
    std::unique_ptr<Extension_Unit_Base_Class> holder(new_holder());
    EXPECT_EQ(holder->initControl(), -1);
    EXPECT_EQ(holder->ChipType, Chip::UNKNOW);
    EXPECT_EQ(holder->FrameWorkVersion, Extension_Unit_Base_Class::UNDefine);
}

// ---- A failed address latch identifies nothing ---------------------------------------------

// Register reads on unit 4 whose address latch fails (by position among the latches of the
// detection): the byte read would be another register's, so it must not decide.
struct Latch_Fault_Case {
    const char* chip;
    uint32_t chip_type;
    const char* model_name;
    // Positions count from 0 and must be ascending without repeats, because the test turns each
    // into a skip count by subtracting its index.
    std::vector<int> failing;
};

void PrintTo(const Latch_Fault_Case& c, std::ostream* os) {
    *os << c.chip;
    for (int f : c.failing) *os << ' ' << f;
}

class Latch_Fault_Test : public Chip_Test, public ::testing::WithParamInterface<Latch_Fault_Case> {};

// For failing = {0, 2} the first rule skips 0 latches and fails latch 0. The second rule never
// sees that one, so it skips 2 - 1 = 1, lets latch 1 pass and fails latch 2. Without the
// subtraction it would hit latch 3. Each rule fires once, so later tests can still identify the
// camera.
TEST_P(Latch_Fault_Test, TheCameraIsStillIdentifiedAsItsChip) {
    const Latch_Fault_Case& c = GetParam();
    open_camera({{"chip", c.chip}});
    // Rule i sees every latch the rules before it did not fail: it skips position - i of them.
    for (size_t i = 0; i < c.failing.size(); ++i)
        zelkora_test::fail(EIO, 4, 2, UVC_SET_CUR, 1, c.failing[i] - static_cast<int>(i));
    Protocol_Ptr p(Get_Extension_Unit(fd));
    ASSERT_NE(p, nullptr);
    // The factory returns the base type, while the holder with ChipType is reached through the
    // chip class. A null result means a protocol of another kind was made, and must end the test
    // before the pointer is used.
    auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(p.get());
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->pExtUnit->ChipType, c.chip_type);
    EXPECT_STREQ(p->This_is(), c.model_name);
}

// Crosses five chips with four fault lists, giving 20 cases. SPCA2281 is left out because its
// registers are on unit 3, while the injected faults apply to unit 4.
std::vector<Latch_Fault_Case> latch_faults() {
    struct Known {
        const char* chip;
        uint32_t type;
        const char* name;
    };
    // The types are written as numbers, not as Chip_Enum names, so renumbering the enum fails here
    // even though the code would still agree with itself.
    const Known chips[] = {{"SPCA2620", 256, "KRV_8M_1"},
                           {"SPCA2085", 258, "KRV_1080P_1"},
                           {"SPCA2092", 259, "KRV_1080P_2"},
                           {"SPCA2650", 261, "KROV_56_2"},
                           {"SPCA2282", 262, "KROV_1080p_3D"}};
    // The first test's 0x20FF latch, then besides it each latch of the next test on unit 4.
    const std::vector<std::vector<int>> failing = {{0}, {0, 1}, {0, 2}, {0, 3}};
    std::vector<Latch_Fault_Case> out;
    for (const auto& k : chips)
        for (const auto& f : failing) out.push_back({k.chip, k.type, k.name, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Chips, Latch_Fault_Test, ::testing::ValuesIn(latch_faults()), [](const auto& info) {
    std::string name = info.param.chip;
    // Adds the positions to keep the names unique per chip, for example SPCA2620_0_2.
    for (int f : info.param.failing) name += "_" + std::to_string(f);
    return name;
});

// ---- Detection order through the factory -------------------------------------------------

struct Detection_Case {
    const char* name;
    nlohmann::json camera;
    // Added in this order after the camera is opened, so their skips and counts start with the
    // requests of the detection itself.
    std::vector<vcam::Fault> faults;
    uint32_t chip;           // ChipType of the new object's holder
    // Belongs to the test that answered, which need not be the test of the chip found. An SPCA2085
    // recognised by the third test logs KRV_1080P_2, yet the object made calls itself KRV_1080P_1.
    const char* logged;      // name the successful test logs
    const char* model_name;  // This_is() of the object
};

void PrintTo(const Detection_Case& c, std::ostream* os) { *os << c.name; }

// The first test's read of 0x20FF fails once, so the later tests decide.
const vcam::Fault kFirstCodeReadFails{EIO, 1, -1, 4, 3, UVC_GET_CUR, 0};

// Holds the shared check without a parameter type, so that one suite can run it on full
// Detection_Case rows and another on plain family names.
class Detection_Check : public Chip_Test {
protected:
    // Returns void because the ASSERT macros need it. They leave only this function, so a caller
    // that adds steps after it would still run them.
    void expect_detected(const Detection_Case& c) {
        open_camera(c.camera);
        for (const auto& f : c.faults) world().faults().add(f);
        Log_Capture log;
        Protocol_Ptr p(Get_Extension_Unit(fd));
        ASSERT_NE(p, nullptr);
        auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(p.get());
        ASSERT_NE(chip, nullptr);
        ASSERT_NE(chip->pExtUnit, nullptr);
        EXPECT_EQ(chip->pExtUnit->ChipType, c.chip);
        EXPECT_EQ(chip->pExtUnit->FrameWorkVersion, Extension_Unit_Base_Class::UNDefine);
        EXPECT_STREQ(p->This_is(), c.model_name);
        // Builds the banner of the successful test, with the logged name twice: once in the
        // bracketed quotes and once between the stars.
        std::string stars = "\r\n[\"" + std::string(c.logged) + "\"]=*****************\t" + c.logged +
                            "\t*******************";
        // Searches for the banner and the protocol line as one string, so the second must follow
        // the first directly. It is a search and not a full comparison because the chip tests may
        // log their register values ahead of it.
        EXPECT_NE(log.text().find(stars + "\r\n\t\t Protocol mate " + c.model_name + "\r\n"),
                  std::string::npos)
            << log.text();
    }
};

class Detection_Order_Test : public Detection_Check, public ::testing::WithParamInterface<Detection_Case> {};

TEST_P(Detection_Order_Test, FirstTestThatAnswersDecides) { expect_detected(GetParam()); }

// Leaves the identification bytes to the camera model's own values for that chip; chip_with
// replaces all three, for combinations that a chip's usual values do not give.
nlohmann::json chip(const char* name) { return {{"chip", name}}; }
nlohmann::json chip_with(const char* name, uint8_t code, uint8_t id1, uint8_t id2) {
    return {{"chip", name}, {"id_registers", {{"20FF", code}, {"2051", id1}, {"20D9", id2}}}};
}

// Each case makes the earlier tests miss so that a chosen later one decides. With D2 01 00 and the
// first code read failing, the third test refuses because D2 needs 2051 = 00, and the fourth
// accepts on the code alone. In the last case the first test reads three values and matches
// nothing, the next three reads fail for the third test, the fourth does not know 33, and the
// fifth takes 33 00 02 by its last row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detection_Order_Test,
    ::testing::Values(Detection_Case{"Spca2650CodeZero",
                                     chip_with("SPCA2650", 0x00, 0, 0),
                                     {},
                                     Chip::SPCA2650,
                                     "KROV_56_2",
                                     "KROV_56_2"},
                      Detection_Case{"Spca2085ByThirdTest",
                                     chip("SPCA2085"),
                                     {kFirstCodeReadFails},
                                     Chip::SPCA2085,
                                     "KRV_1080P_2",
                                     "KRV_1080P_1"},
                      Detection_Case{"Spca2092ByThirdTest",
                                     chip("SPCA2092"),
                                     {kFirstCodeReadFails},
                                     Chip::SPCA2092,
                                     "KRV_1080P_2",
                                     "KRV_1080P_2"},
                      Detection_Case{"Spca2620ByThirdTest",
                                     chip("SPCA2620"),
                                     {kFirstCodeReadFails},
                                     Chip::SPCA2620,
                                     "KRV_1080P_2",
                                     "KRV_8M_1"},
                      Detection_Case{"Spca2650ByThirdTestsLastRow",
                                     chip_with("SPCA2650", 0x33, 0x00, 0x02),
                                     {},
                                     Chip::SPCA2650,
                                     "KRV_1080P_2",
                                     "KROV_56_2"},
                      // 0xC9 without 0x2051 = 1 is no SPCA2085 to the third test; the fourth knows the code.
                      Detection_Case{"Spca2085ByFourthTest",
                                     chip_with("SPCA2085", 0xC9, 0x00, 0x00),
                                     {kFirstCodeReadFails},
                                     Chip::SPCA2085,
                                     "KRV_8M_1",
                                     "KRV_1080P_1"},
                      Detection_Case{"Spca2620ByFourthTest",
                                     chip_with("SPCA2620", 0xD2, 0x01, 0x00),
                                     {kFirstCodeReadFails},
                                     Chip::SPCA2620,
                                     "KRV_8M_1",
                                     "KRV_8M_1"},
                      Detection_Case{"Spca2282ByFifthTest",
                                     chip("SPCA2282"),
                                     {kFirstCodeReadFails},
                                     Chip::SPCA2282,
                                     "KROV_SOC_550_0",
                                     "KROV_1080p_3D"},
                      // The third test's three reads fail, so the fifth test's last row decides.
                      Detection_Case{"Spca2650ByFifthTestsLastRow",
                                     chip_with("SPCA2650", 0x33, 0x00, 0x02),
                                     {vcam::Fault{EIO, 3, -1, 4, 3, UVC_GET_CUR, 3}},
                                     Chip::SPCA2650,
                                     "KROV_SOC_550_0",
                                     "KROV_56_2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every family of the list on a camera of its own: the first test that answers names it, and
// the factory makes its class. On the SPCA2281 unit 4 has no register controls: only the
// unit-3 test answers.
struct Family_Detection {
    const char* chip;
    uint32_t type;           // ChipType of the new object's holder
    const char* logged;      // name the successful test logs
    const char* model_name;  // This_is() of the object
};

// With no faults, the first test names every family here except SPCA2281, which has to wait for
// the unit-3 test. That is why the logged column reads KROV_56_2 for five rows, whatever the chip.
const Family_Detection kFamilyDetections[] = {
    {"SPCA2620", Chip::SPCA2620, "KROV_56_2", "KRV_8M_1"},
    {"SPCA2650", Chip::SPCA2650, "KROV_56_2", "KROV_56_2"},
    {"SPCA2281", Chip::SPCA2281, "KRV_3M_1", "KRV_3M_1"},
    {"SPCA2085", Chip::SPCA2085, "KROV_56_2", "KRV_1080P_1"},
    {"SPCA2092", Chip::SPCA2092, "KROV_56_2", "KRV_1080P_2"},
    {"SPCA2282", Chip::SPCA2282, "KROV_56_2", "KROV_1080p_3D"},
};

class Family_Detection_Test : public Detection_Check, public ::testing::WithParamInterface<const char*> {};

TEST_P(Family_Detection_Test, FirstTestThatAnswersNamesTheFamily) {
    const Family_Detection& d = zelkora_test::row_of(kFamilyDetections, GetParam());
    // Builds a Detection_Case with an empty fault list, so the families pass through the same
    // check as the fault cases.
    expect_detected({GetParam(), chip(GetParam()), {}, d.type, d.logged, d.model_name});
}

INSTANTIATE_TEST_SUITE_P(Families, Family_Detection_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

struct Unknown_Case {
    const char* name;
    nlohmann::json camera;
    std::vector<vcam::Fault> faults;
};

void PrintTo(const Unknown_Case& c, std::ostream* os) { *os << c.name; }

class No_Chip_Test : public Chip_Test, public ::testing::WithParamInterface<Unknown_Case> {};

TEST_P(No_Chip_Test, GivesNoProtocolAndLogsUnknownError) {
    const Unknown_Case& c = GetParam();
    open_camera(c.camera);
    for (const auto& f : c.faults) world().faults().add(f);
    Log_Capture log;
    EXPECT_EQ(Get_Extension_Unit(fd), nullptr);
    std::string text = log.text();
    const std::string tail = "\r\n\t\t Protocol mate unknown error\r\n";
    // Guards the subtraction below: with a shorter text it would wrap around and substr would
    // throw instead of reporting a failed check.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The stars belong to the banner of a successful test, so their absence shows that no test
    // claimed the camera before the factory gave up.
    EXPECT_EQ(text.find("*****"), std::string::npos);
}

// The SPCA2282 case needs its fault: the first test would accept code FF alone. Once that read
// fails, the fifth test decides and wants 2051 = FF, but finds 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, No_Chip_Test,
    ::testing::Values(Unknown_Case{"IspOfNoKnownChip", chip("NONE"), {}},
                      Unknown_Case{"Spca2282WithoutItsSecondByte",
                                   chip_with("SPCA2282", 0xFF, 0x00, 0x00),
                                   {kFirstCodeReadFails}},
                      Unknown_Case{"EveryRequestFails", chip("SPCA2650"), {vcam::Fault{EIO, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using chips_test::Chip_Test;

// A register query that lands on a customer passageway (a 64-byte control on the other
// unit) is refused by the driver's size rule, so it can never be taken for a chip answer.
TEST_F(Chip_Test, RegisterQueryOnPassagewayIsRefusedBySize) {
    open_camera({{"chip", "SPCA2281"}});
    std::unique_ptr<Extension_Unit_Base_Class> holder(new_holder());
    EXPECT_FALSE(Extension_Unit_SPCA2650_Protocol::This_Is_Me(holder.get()));
    bool refused_by_size = false;
    // Taken before the unit-3 test runs below, whose requests would break the check that
    // everything went to unit 4.
    for (const auto& e : xu()) {
        EXPECT_EQ(e.unit, 4);
        if (e.query == UVC_GET_LEN) continue;  // a length query is answered whatever the control
        EXPECT_NE(e.error, 0) << "selector " << int(e.selector) << " query " << int(e.query);
        // The loop accepts any error, so this flag asks for more: at least one address write must
        // have failed with ENOBUFS, the driver's answer to a size that differs from the control's.
        // It shows that the query did reach a control and was not merely sent to a missing one.
        if (e.selector == 2 && e.query == UVC_SET_CUR)
            refused_by_size = refused_by_size || e.error == ENOBUFS;
    }
    EXPECT_TRUE(refused_by_size);
    // Uses the same holder again, so a failed attempt on unit 4 must leave nothing behind that
    // hinders the right test.
    EXPECT_TRUE(Extension_Unit_SPCA2281_Protocol::This_Is_Me(holder.get()));
    EXPECT_EQ(holder->ChipType, Extension_Unit_Base_Class::SPCA2281);
}

TEST_F(Chip_Test, Unit3TestOnSpca2620MeetsItsPassagewaysAndFindsNothing) {
    open_camera({{"chip", "SPCA2620"}});
    std::unique_ptr<Extension_Unit_Base_Class> holder(new_holder());
    EXPECT_FALSE(Extension_Unit_SPCA2281_Protocol::This_Is_Me(holder.get()));
    auto q = xu();
    // All four requests of the single read are expected, though the address write at q[1] is
    // refused. The size check also has to stop the test before q[3] is used.
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[1].error, ENOBUFS);  // SET_CUR 2 bytes on a 64-byte control
    // The 3-byte value read meets the same size rule, so no byte of the passageway arrives as a
    // chip code.
    EXPECT_EQ(q[3].error, ENOBUFS);
    EXPECT_EQ(holder->ChipType, Extension_Unit_Base_Class::UNKNOW);
}

}  // namespace
