// SPDX-License-Identifier: LicenseRef-zelkora
// GPIO control of every chip class: line numbers to register bits, the read-modify-writes of
// the four operations, the levels the camera's lines show, and failed transfers.
#include <cerrno>

#include "Gpio_Fixture.h"

namespace {

using gpio_test::Access;
using gpio_test::Gpio_Test;
using gpio_test::kChips;
using gpio_test::R;
using gpio_test::W;

// --- Line numbers -------------------------------------------------------------------------------

struct Bit {
    // Register address; 0 stands for no register.
    uint16_t addr;
    // Position in the register, 0 to 7, not a mask.
    uint8_t bit;
};

// Where the bits of one line live. A line that does not exist has kNone throughout, and the tests
// then expect -1 and no request to the camera.
struct Line_Case {
    uint32_t id;
    bool exists;
    Bit output_enable, output_value, input_value, pull_down;  // pull_down.addr 0: none
};

// Both members are zero, and it is the address that marks the bit as absent, since bit 0 is a
// valid position.
constexpr Bit kNone{0, 0};

const Line_Case kLines[] = {
    {0, true, {0x2041, 0}, {0x2043, 0}, {0x2045, 0}, {0x20E8, 1}},
    {6, true, {0x2041, 6}, {0x2043, 6}, {0x2045, 6}, {0x20E8, 7}},
    {7, true, {0x2041, 7}, {0x2043, 7}, {0x2045, 7}, kNone},
    {8, true, {0x2042, 0}, {0x2044, 0}, {0x2046, 0}, kNone},
    {11, true, {0x2042, 3}, {0x2044, 3}, {0x2046, 3}, kNone},
    {12, false, kNone, kNone, kNone, kNone},
    {127, false, kNone, kNone, kNone, kNone},
    {128, true, {0x2056, 0}, {0x2057, 0}, {0x2058, 0}, kNone},
    {129, true, {0x2056, 1}, {0x2057, 1}, {0x2058, 1}, kNone},
    {130, false, kNone, kNone, kNone, kNone},
    {255, false, kNone, kNone, kNone, kNone},
    {256, true, {0x204C, 1}, {0x204C, 0}, {0x204C, 3}, kNone},
    {257, true, {0x204C, 1}, {0x204C, 0}, {0x204C, 3}, kNone},
    {1000, true, {0x204C, 1}, {0x204C, 0}, {0x204C, 3}, kNone},
    {0xFFFFFFFF, true, {0x204C, 1}, {0x204C, 0}, {0x204C, 3}, kNone},
};

// Turns the position into a mask, so bit 3 gives 0x08.
uint8_t mask(Bit b) { return static_cast<uint8_t>(1u << b.bit); }

// Runs every line of the table on every chip. The camera is opened in SetUp with an empty request
// log, so what a test finds in the log comes from the operation it calls.
class Line_Test : public Gpio_Test, public ::testing::WithParamInterface<std::tuple<const char*, Line_Case>> {
protected:
    void SetUp() override {
        Gpio_Test::SetUp();
        open_camera(std::get<0>(GetParam()));
    }
    const Line_Case& line() { return std::get<1>(GetParam()); }
};

// The description comes from the driver's own tables, so neither a known nor an unknown line may
// cause a request.
TEST_P(Line_Test, GetGpioDescribesTheLine) {
    GPIO_CONTROL g{};
    int32_t result = chip->Get_GPIO(line().id, &g);
    EXPECT_TRUE(xu().empty());
    if (!line().exists) {
        EXPECT_EQ(result, -1);
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(g.Output_Enable.Reg_Addr, line().output_enable.addr);
    EXPECT_EQ(g.Output_Enable.Bits_index, line().output_enable.bit);
    EXPECT_EQ(g.Output_Value.Reg_Addr, line().output_value.addr);
    EXPECT_EQ(g.Output_Value.Bits_index, line().output_value.bit);
    EXPECT_EQ(g.Input_Value.Reg_Addr, line().input_value.addr);
    EXPECT_EQ(g.Input_Value.Bits_index, line().input_value.bit);
    EXPECT_EQ(g.Pull_down.Reg_Addr, line().pull_down.addr);
    EXPECT_EQ(g.Pull_down.Bits_index, line().pull_down.bit);
    // The flag is 0 when there is a pull-down and 0xFF when there is none, so it must not be read
    // as a plain true or false.
    EXPECT_EQ(g.Pull_down.Vail, line().pull_down.addr == 0 ? 0xFF : 0);
}

TEST_P(Line_Test, OutputInitSetsOnlyTheOutputEnableBit) {
    if (!line().exists) {
        EXPECT_EQ(chip->Output_GPIO_Init_Api(line().id), -1);
        EXPECT_TRUE(xu().empty());
        return;
    }
    Bit oe = line().output_enable;
    model->isp_regs[oe.addr] = static_cast<uint8_t>(0x5A & ~mask(oe));
    // The answer can differ from the stored byte: in 0x204C the camera reports the level of the
    // line in bit 3. The expected write has to be built from the answer, as the driver does.
    uint8_t before = model->isp_read(oe.addr);  // as the camera answers it
    uint8_t level_before = model->isp_regs[line().output_value.addr];
    EXPECT_EQ(chip->Output_GPIO_Init_Api(line().id), 0);
    EXPECT_EQ(accesses(), (std::vector<Access>{R(oe.addr, before), W(oe.addr, before | mask(oe))}));
    // The high-drive line keeps enable and level in one register, which the operation has just
    // rewritten, so the comparison makes sense only for the other lines.
    if (line().output_value.addr != oe.addr) {
        EXPECT_EQ(model->isp_regs[line().output_value.addr], level_before);
    }
}

TEST_P(Line_Test, SetOutputChangesOnlyTheOutputValueBit) {
    if (!line().exists) {
        EXPECT_EQ(chip->Set_Output_GPIO_Api(line().id, 1), -1);
        EXPECT_TRUE(xu().empty());
        return;
    }
    Bit ov = line().output_value;
    model->isp_regs[ov.addr] = static_cast<uint8_t>(0xA5 | mask(ov));
    uint8_t before = model->isp_read(ov.addr);
    EXPECT_EQ(chip->Set_Output_GPIO_Api(line().id, 0), 0);
    uint8_t low = static_cast<uint8_t>(before & ~mask(ov));
    EXPECT_EQ(accesses(), (std::vector<Access>{R(ov.addr, before), W(ov.addr, low)}));
    EXPECT_EQ(model->isp_regs[ov.addr] & mask(ov), 0);
}

TEST_P(Line_Test, GetInputReadsTheInputValueRegisterOnce) {
    // 0xEE is neither level. If it is still there after the call, nothing was stored, which is
    // what a line that does not exist must leave behind.
    uint8_t status = 0xEE;
    if (!line().exists) {
        EXPECT_EQ(chip->Get_Input_GPIO_Api(line().id, &status), -1);
        EXPECT_TRUE(xu().empty());
        EXPECT_EQ(status, 0xEE);
        return;
    }
    EXPECT_EQ(chip->Get_Input_GPIO_Api(line().id, &status), 0);
    auto a = accesses();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(a[0].write);
    EXPECT_EQ(a[0].addr, line().input_value.addr);
    // The level is reduced to 0 or 1: bit 3 set in the answer gives 1, not 8.
    EXPECT_EQ(status, (a[0].value & mask(line().input_value)) ? 1 : 0);
}

// The lists are compared in full, so the order counts and so does any extra transfer: two accesses
// for a line without a pull-down, four for one with it.
TEST_P(Line_Test, InputInitClearsOutputEnableThenThePullDown) {
    if (!line().exists) {
        EXPECT_EQ(chip->Input_GPIO_Init_Api(line().id), -1);
        EXPECT_TRUE(xu().empty());
        return;
    }
    Bit oe = line().output_enable, pd = line().pull_down;
    model->isp_regs[oe.addr] = 0xFF;
    uint8_t before = model->isp_read(oe.addr);
    // Built from the camera's answer and not from the preset, for the same reason as in the output
    // test.
    std::vector<Access> expected{R(oe.addr, before), W(oe.addr, static_cast<uint8_t>(before & ~mask(oe)))};
    if (pd.addr != 0) {
        model->isp_regs[pd.addr] = 0xFF;
        expected.push_back(R(pd.addr, 0xFF));
        expected.push_back(W(pd.addr, static_cast<uint8_t>(0xFF & ~mask(pd))));
    }
    EXPECT_EQ(chip->Input_GPIO_Init_Api(line().id), 0);
    EXPECT_EQ(accesses(), expected);
}

// The line tables are the same in every chip class.
INSTANTIATE_TEST_SUITE_P(Families, Line_Test,
                         ::testing::Combine(::testing::ValuesIn(kChips), ::testing::ValuesIn(kLines)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_Id" +
                                    std::to_string(std::get<1>(info.param).id);
                         });

// --- Input initialisation -----------------------------------------------------------------------

struct Input_Init_Case {
    // Used as the last part of the test name, so it must be unique in the table and hold no
    // spaces.
    const char* name;
    uint32_t id;
    // The complete expected exchange, in order, written out as numbers.
    std::vector<Access> accesses;  // with 0x2041/2/56/4C preset to 0xFF and 0x20E8 to 0xFE
};

// Checks input initialisation against literal values, independent of the bit table and mask used
// by Line_Test.
class Input_Init_Test : public Gpio_Test,
                        public ::testing::WithParamInterface<std::tuple<const char*, Input_Init_Case>> {};

TEST_P(Input_Init_Test, ClearsOutputEnableAndThePullDownWhereThereIsOne) {
    const Input_Init_Case& c = std::get<1>(GetParam());
    open_camera(std::get<0>(GetParam()));
    for (uint16_t r : {0x2041, 0x2042, 0x2056, 0x204C}) model->isp_regs[r] = 0xFF;
    // Bit 0 belongs to no line's pull-down. It starts clear and must still be clear in the value
    // written back.
    model->isp_regs[0x20E8] = 0xFE;
    EXPECT_EQ(chip->Input_GPIO_Init_Api(c.id), 0);
    auto a = accesses();
    EXPECT_EQ(a, c.accesses);
    for (const auto& w : c.accesses)
        if (w.write) {
            // The log shows what was sent; this shows that the camera kept it.
            EXPECT_EQ(model->isp_regs[w.addr], w.value) << w;
        }
}

// For GPIO 3 the output enable is bit 3, 0xFF to 0xF7, and the pull-down is bit 4, 0xFE to 0xEE.
// From GPIO 7 on there is no pull-down, so the exchange ends after the first write.
const Input_Init_Case kInputInits[] = {
    {"Gpio3", 3, {R(0x2041, 0xFF), W(0x2041, 0xF7), R(0x20E8, 0xFE), W(0x20E8, 0xEE)}},
    {"Gpio0", 0, {R(0x2041, 0xFF), W(0x2041, 0xFE), R(0x20E8, 0xFE), W(0x20E8, 0xFC)}},
    {"Gpio6", 6, {R(0x2041, 0xFF), W(0x2041, 0xBF), R(0x20E8, 0xFE), W(0x20E8, 0x7E)}},
    {"Gpio7", 7, {R(0x2041, 0xFF), W(0x2041, 0x7F)}},
    {"Gpio10", 10, {R(0x2042, 0xFF), W(0x2042, 0xFB)}},
    {"Cgpio0", 128, {R(0x2056, 0xFF), W(0x2056, 0xFE)}},
    // One register holds all four bits of the high-drive line; its level bit 3 reads high
    // because the line was an output driven high before.
    {"HighDrive", 256, {R(0x204C, 0xFF), W(0x204C, 0xFD)}},
};

INSTANTIATE_TEST_SUITE_P(Families, Input_Init_Test,
                         ::testing::Combine(::testing::ValuesIn(kChips), ::testing::ValuesIn(kInputInits)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// --- Levels ---------------------------------------------------------------------------------------

class Level_Test : public Gpio_Test, public ::testing::WithParamInterface<const char*> {
protected:
    // Reads a line through the driver. The call is expected to succeed, and 0xEE comes back if it
    // stored nothing.
    uint8_t level(uint32_t id) {
        uint8_t status = 0xEE;
        EXPECT_EQ(chip->Get_Input_GPIO_Api(id, &status), 0);
        return status;
    }
};

TEST_P(Level_Test, OutputDrivesTheLineItReads) {
    open_camera(GetParam());
    // One line from each register group. Each is driven high and then low, so an input that always
    // gives the same answer fails.
    for (uint32_t id : {5u, 9u, 129u, 256u}) {
        EXPECT_EQ(chip->Output_GPIO_Init_Api(id), 0) << id;
        EXPECT_EQ(chip->Set_Output_GPIO_Api(id, 0x80), 0) << id;  // any non-zero status is high
        EXPECT_EQ(level(id), 1) << id;
        EXPECT_EQ(chip->Set_Output_GPIO_Api(id, 0), 0) << id;
        EXPECT_EQ(level(id), 0) << id;
    }
}

TEST_P(Level_Test, InputReadsTheLevelOutside) {
    open_camera(GetParam(), {{"gpio_inputs", {{"3", 1}, {"11", 1}, {"128", 1}, {"129", 0}, {"256", 1}}}});
    for (uint32_t id : {3u, 11u, 128u, 129u, 256u}) EXPECT_EQ(chip->Input_GPIO_Init_Api(id), 0) << id;
    EXPECT_EQ(level(3), 1);
    EXPECT_EQ(level(11), 1);
    EXPECT_EQ(level(128), 1);
    EXPECT_EQ(level(129), 0);
    EXPECT_EQ(level(256), 1);
    EXPECT_EQ(level(1000), 1);  // the same high-drive line
}

// The stored byte has bit 3 clear, yet the answer must have it set: the camera works the level out
// from the enable and output bits when it is read.
TEST_P(Level_Test, HighDriveReportsBitThreeOf204C) {
    open_camera(GetParam());
    model->isp_regs[0x204C] = 0x03;  // output enable and output value on: the line is high
    world().log().clear();
    EXPECT_EQ(level(256), 1);
    auto a = accesses();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].addr, 0x204C);
    EXPECT_EQ(a[0].value & 0x08, 0x08);
}

TEST_P(Level_Test, InputInitTurnsThePullDownOff) {
    open_camera(GetParam());  // after power-up the pull-downs of GPIO 0 to 6 are on
    EXPECT_EQ(level(2), 0);
    EXPECT_EQ(chip->Input_GPIO_Init_Api(2), 0);
    EXPECT_EQ(level(2), 1);  // undriven and not pulled down: the line idles high
    EXPECT_EQ(model->isp_regs[0x20E8] & 0x08, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, Level_Test, ::testing::ValuesIn(kChips), zelkora_test::family_name);

// --- Failures -------------------------------------------------------------------------------------

class Failure_Test : public Gpio_Test, public ::testing::WithParamInterface<const char*> {};

// A failed read stops the read-modify-write: the register keeps the other lines' bits, where
// writing the preset 0 with the one bit would clear them.
struct Failed_Read {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    int32_t (*operation)(Extension_Unit_Chip_Protocol& chip);
    // Counts reads of the value control. With 1, input initialisation gets past the output enable,
    // and the read for the pull-down fails.
    int skip;  // reads that pass first
    // Ends with the failed read, which is logged with value 0; a write after it would make the
    // lists differ.
    std::vector<Access> accesses;
};

// Shows the name on a failure, where the default would dump the bytes of the struct.
void PrintTo(const Failed_Read& c, std::ostream* os) { *os << c.name; }

// Covers each operation that modifies a register. The last row fails half way: the output enable
// has been written by then and stays changed, as nothing is rolled back.
const Failed_Read kFailedReads[] = {
    {"OutputInitGpio1",
     [](Extension_Unit_Chip_Protocol& c) { return c.Output_GPIO_Init_Api(1); },
     0,
     {R(0x2041, 0, false)}},
    {"SetOutputCgpio1",
     [](Extension_Unit_Chip_Protocol& c) { return c.Set_Output_GPIO_Api(129, 1); },
     0,
     {R(0x2057, 0, false)}},
    {"SetOutputHighDrive",
     [](Extension_Unit_Chip_Protocol& c) { return c.Set_Output_GPIO_Api(256, 0); },
     0,
     {R(0x204C, 0, false)}},
    {"InputInitGpio3OutputEnable",
     [](Extension_Unit_Chip_Protocol& c) { return c.Input_GPIO_Init_Api(3); },
     0,
     {R(0x2041, 0, false)}},
    {"InputInitGpio3PullDown",
     [](Extension_Unit_Chip_Protocol& c) { return c.Input_GPIO_Init_Api(3); },
     1,
     {R(0x2041, 0xFF), W(0x2041, 0xF7), R(0x20E8, 0, false)}},
};

// Runs every row on every chip, each with a camera of its own, so an injected failure cannot reach
// the next case.
class Failed_Read_Test : public Gpio_Test,
                         public ::testing::WithParamInterface<std::tuple<const char*, Failed_Read>> {};

TEST_P(Failed_Read_Test, StopsTheReadModifyWrite) {
    const auto& [chip_name, c] = GetParam();
    open_camera(chip_name);
    // The presets have many bits set, so a write based on the 0 of a failed read would be plain to
    // see: 0x2057 would go from 0xFC to 0x02.
    model->isp_regs[0x2041] = 0xFF;
    model->isp_regs[0x2057] = 0xFC;
    model->isp_regs[0x204C] = 0x0B;
    model->isp_regs[0x20E8] = 0xFE;
    // A copy taken after the presets and before the operation, to compare with afterwards.
    const auto regs = model->isp_regs;
    fail_reads(EPIPE, 1, c.skip);
    EXPECT_LT(c.operation(*chip), 0);
    EXPECT_EQ(accesses(), c.accesses);
    for (uint16_t addr : {0x2057, 0x204C, 0x20E8})
        EXPECT_EQ(model->isp_regs[addr], regs[addr]) << std::hex << addr;
    EXPECT_EQ(model->isp_regs[0x2041], c.skip == 0 ? 0xFF : 0xF7);
}

INSTANTIATE_TEST_SUITE_P(Families, Failed_Read_Test,
                         ::testing::Combine(::testing::ValuesIn(kChips), ::testing::ValuesIn(kFailedReads)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST_P(Failure_Test, FailedWriteIsReported) {
    open_camera(GetParam());
    fail_writes(EPIPE, 1, 1);  // the pull-down register's write
    EXPECT_LT(chip->Input_GPIO_Init_Api(0), 0);
    // Two reads and two writes: the failed write is in the log too, and it is the last access, so
    // the operation does not try again.
    EXPECT_EQ(accesses().size(), 4u);
}

// The line is high outside, so a 0 can only come from the failed read. The caller's byte is
// overwritten even then, and the return value alone tells a failure from a low line.
TEST_P(Failure_Test, FailedInputReadGivesLow) {
    open_camera(GetParam(), {{"gpio_inputs", {{"129", 1}}}});
    // Fails a single read, so the second call below gets through.
    fail_reads(EPIPE);
    uint8_t status = 0xEE;
    EXPECT_LT(chip->Get_Input_GPIO_Api(129, &status), 0);
    EXPECT_EQ(status, 0);
    status = 0xEE;
    EXPECT_EQ(chip->Get_Input_GPIO_Api(129, &status), 0);  // the same line read again
    EXPECT_EQ(status, 1);
}

TEST_P(Failure_Test, NoPlaceForTheLevelAsksNothing) {
    open_camera(GetParam());
    EXPECT_EQ(chip->Get_Input_GPIO_Api(3, nullptr), -1);
    EXPECT_TRUE(xu().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, Failure_Test, ::testing::ValuesIn(kChips), zelkora_test::family_name);

}  // namespace
