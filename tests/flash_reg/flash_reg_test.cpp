// SPDX-License-Identifier: LicenseRef-zelkora
// Flash register sequences: the exact port accesses of each family and flash type, the 5 ms
// wait after each access, their effect on the flash's status register and content.
#include <cerrno>
#include <string>
#include <vector>

#include "../chips/Chip_Fixture.h"
#include "../chips/Register_Trace.h"
#include "Flash_Piece_Trace.h"

namespace {

using chips_test::Access;
using chips_test::Chip_Test;
using chips_test::isp_accesses;
using chips_test::R;
using chips_test::W;
using Accesses = std::vector<Access>;
using zelkora_test::fail;

// Describes the expected port traffic as lists of register reads and writes, joined from short
// frames, and compares them in order with what a simulated camera logged while a chip object
// prepared its flash. Which list applies depends on the chip, the flash type and the direction, so
// the fixture has the flash identified first and then clears the log, leaving only the preparation
// in it. Further tests look at the model's status register, content and program counters after the
// same calls, or let one request fail in the middle of a sequence.
Accesses operator+(Accesses a, const Accesses& b) {
    // a is a copy, so the shared frame constants stay as they are when they are joined.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frames as the port registers take them.
const Accesses kB_ID = {W(0x2C25, 0x10), W(0x2C24, 0x9F), W(0x2C26, 0x03), W(0x2C27, 0x00), W(0x2C2A, 0x00),
                        W(0x2C25, 0x01), R(0x2C25),       R(0x2C24),       R(0x2C24),       R(0x2C24)};
// Has to stand directly before the status write: a serial flash ignores a status write that no
// write enable precedes.
const Accesses kB_WREN = {W(0x2C25, 0x10), W(0x2C24, 0x06), W(0x2C26, 0x00), W(0x2C27, 0x00),
                          W(0x2C2A, 0x00), W(0x2C25, 0x01), R(0x2C25)};
const Accesses kB_WRSR = {W(0x2C25, 0x10), W(0x2C24, 0x01), W(0x2C24, 0x00), W(0x2C24, 0x05),
                          W(0x2C26, 0x01), W(0x2C27, 0x00), W(0x2C2B, 0x01), W(0x2C2C, 0x00),
                          W(0x2C2A, 0x01), W(0x2C25, 0x01)};
// After 0x9F the pair 0x2023 and 0x2024 is read three times, with a read of 0x2021 after each of
// them. The frame opens with 0x00 in 0x2025 and closes with 0x02 there, as the other kA frames do.
const Accesses kA_ID = {W(0x2020, 0x80), W(0x2022, 0x04), R(0x2021),      W(0x2025, 0x00), W(0x2022, 0x9F),
                        R(0x2023),       R(0x2021),       R(0x2024),      R(0x2021),       R(0x2023),
                        R(0x2021),       R(0x2024),       R(0x2021),      R(0x2023),       R(0x2021),
                        R(0x2024),       R(0x2021),       W(0x2025, 0x02)};
const Accesses kA_RDSR = {W(0x2020, 0x80), W(0x2025, 0x00), W(0x2022, 0x05), R(0x2021),
                          R(0x2023),       R(0x2021),       R(0x2024),       W(0x2025, 0x02)};
const Accesses kA_WREN = {W(0x2020, 0x80), W(0x2025, 0x00), W(0x2022, 0x06), R(0x2021), W(0x2025, 0x02)};
const Accesses kA_WRSR = {W(0x2020, 0x80), W(0x2025, 0x00), W(0x2022, 0x01), R(0x2021),
                          W(0x2022, 0x00), R(0x2021),       W(0x2025, 0x02)};
// 10 + 7 + 10 = 27 accesses, a length the fault cases below rely on. The joined constants must
// stay below their parts, since objects in one source file are initialised from top to bottom.
const Accesses kB_Prepare = kB_ID + kB_WREN + kB_WRSR;
const Accesses kA_Pmc_Read =
    Accesses{R(0x20D0)} + kA_ID + Accesses{R(0x0700), R(0x0701), R(0x0702), R(0x0703)};
// No page-program frame between the write enable and the status read; the loose write
// disable at the end withdraws the enable.
const Accesses kA_Mx_Read =
    kA_WREN + kA_RDSR + Accesses{W(0x2020, 0x80), W(0x2022, 0x04), R(0x2021), W(0x2022, 0x00)};
// The status is read before the change and again after it: 8 + 5 + 7 + 8 = 28 accesses.
const Accesses kA_Write = kA_RDSR + kA_WREN + kA_WRSR + kA_RDSR;
const Accesses kC_Read = {R(0x20DA), R(0x20D9), R(0x041B), R(0x04D2), W(0x2091, 0x54), R(0x2051)};

enum class Op { Read, Write };

struct Sequence_Case {
    const char* name;
    const char* chip;
    nlohmann::json flash;  // camera keys that choose the flash (and so its type)
    uint8_t type;          // the type the identification must give, checked first
    Op op;
    // An empty list is a real expectation: the call returns 0 without sending an access or
    // pausing.
    Accesses accesses;
    // Whether the call writes its two trace lines to the log; if not, none may appear.
    bool traced;
};

// 0x7F as second port byte decides PM25LD512 on the port chips.
const nlohmann::json kPortPmc = {{"flash", "PM25LD512"}, {"port_id_bytes", {0x9D, 0x7F, 0x20}}};
const nlohmann::json kMx = {{"flash", "GD25Q40C"}};

// On the SPCA2650 and SPCA2282 neither flash type nor direction changes the sequence. On the
// SPCA2281 the type matters for reads only. The SPCA2085 sends its read sequence for SF_MX and
// SF_PMC but nothing for SF_SST and SF_EON, and nothing for the SF_MX write. Both SPCA2620 cases
// expect silence.
const Sequence_Case kSequences[] = {
    {"MxRead", "SPCA2650", kMx, SF_MX, Op::Read, kB_Prepare, true},
    {"MxWrite", "SPCA2650", kMx, SF_MX, Op::Write, kB_Prepare, true},
    {"PmcRead", "SPCA2650", kPortPmc, SF_PMC, Op::Read, kB_Prepare, true},
    {"PmcWrite", "SPCA2650", kPortPmc, SF_PMC, Op::Write, kB_Prepare, true},
    {"MxRead", "SPCA2282", kMx, SF_MX, Op::Read, kB_Prepare, true},
    {"MxWrite", "SPCA2282", kMx, SF_MX, Op::Write, kB_Prepare, true},
    {"PmcRead", "SPCA2281", kPortPmc, SF_PMC, Op::Read, kA_Pmc_Read, true},
    {"MxRead", "SPCA2281", kMx, SF_MX, Op::Read, kA_Mx_Read, true},
    {"MxWrite", "SPCA2281", kMx, SF_MX, Op::Write, kA_Write, true},
    {"PmcWrite", "SPCA2281", kPortPmc, SF_PMC, Op::Write, kA_Write, true},
    {"MxRead", "SPCA2085", kMx, SF_MX, Op::Read, kC_Read, false},
    {"PmcRead", "SPCA2085", {{"flash", "PM25LD512"}}, SF_PMC, Op::Read, kC_Read, false},
    {"PmcRead", "SPCA2092", {{"flash", "PM25LV512"}}, SF_PMC, Op::Read, kC_Read, false},
    {"SstRead", "SPCA2085", {{"flash", "SST25VF512"}}, SF_SST, Op::Read, {}, false},
    {"EonRead", "SPCA2085", {{"flash", "EN25Q40A"}}, SF_EON, Op::Read, {}, false},
    {"MxWrite", "SPCA2085", kMx, SF_MX, Op::Write, {}, false},
    {"MxRead", "SPCA2620", kMx, SF_MX, Op::Read, {}, false},
    {"MxWrite", "SPCA2620", kMx, SF_MX, Op::Write, {}, false},
};

class Flash_Reg_Test : public Chip_Test {
protected:
    // The camera with its flash identified as the factory leaves it, the log cleared.
    chips_test::Chip_Ptr chip_with(const std::string& chip, nlohmann::json keys) {
        // keys is a copy, so adding the chip leaves shared constants such as kMx unchanged.
        keys["chip"] = chip;
        model = &open_camera(keys);
        chips_test::Chip_Ptr p = chips_test::make_chip(chip, new_holder());
        // Must run before the call under test, because the sequence depends on the type found
        // here. Its own requests are dropped from the log right after.
        p->Read_Flash_type(&identified);
        world().log().clear();
        return p;
    }
    static int32_t run(Extension_Unit_Chip_Protocol& p, Op op) {
        return op == Op::Read ? p.Read_Flash_Reg() : p.Write_Flash_Reg();
    }
    vcam::Camera_Model* model = nullptr;
    uint8_t identified = 0xEE;
};

constexpr uint64_t k5ms = 5000000u;

// The pauses after each register access (its value request on selector 3), up to the next
// request.
std::vector<uint64_t> waits_after_accesses(const std::vector<vcam::Event>& events) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // A length query on selector 3 moves no register value, so it does not count as an access.
        if (e.kind != vcam::Event_Kind::Xu_Query || e.selector != 3 || e.query == UVC_GET_LEN) continue;
        uint64_t sum = 0;
        // Pauses are summed up to the next request of whatever kind. An access without a wait
        // gives 0 and keeps its place in the list, so a missing wait shows at its position.
        for (size_t j = i + 1; j < events.size() && events[j].kind != vcam::Event_Kind::Xu_Query; ++j)
            if (events[j].kind == vcam::Event_Kind::Pause) sum += events[j].pause_ns;
        out.push_back(sum);
    }
    return out;
}

class Sequence_Test : public Flash_Reg_Test,
                      public ::testing::WithParamInterface<zelkora_test::Family_Case<Sequence_Case>> {};

TEST_P(Sequence_Test, SendsExactlyItsAccessesEachFollowedBy5ms) {
    const Sequence_Case& c = *GetParam();
    auto p = chip_with(c.chip, c.flash);
    ASSERT_EQ(identified, c.type) << "the case's flash must be identified as its type";
    // Started only after the identification, so that lines logged by it are not counted as trace
    // lines of the call.
    chips_test::Log_Capture log;

    EXPECT_EQ(run(*p, c.op), 0);

    const auto requests = xu();
    EXPECT_EQ(isp_accesses(requests), c.accesses);
    for (const auto& e : requests) {
        EXPECT_TRUE(e.selector == 2 || e.selector == 3) << "selector " << int(e.selector);
        EXPECT_EQ(e.unit, chips_test::unit_of(c.chip));
    }
    EXPECT_EQ(waits_after_accesses(world().log().events()), std::vector<uint64_t>(c.accesses.size(), k5ms));
    // The sums above would accept a wait split into two pauses, and would miss a pause between
    // address and value; the total count rules out both.
    EXPECT_EQ(world().log().pauses().size(), c.accesses.size()) << "no pause but the waits";
    const char* function = c.op == Op::Read ? "Read_Flash_Reg" : "Write_Flash_Reg";
    EXPECT_EQ(zelkora_test::trace_lines(log.text(), function), c.traced ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Families, Sequence_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kSequences)),
                         zelkora_test::family_case_name<Sequence_Case>);

// What the camera's flash holds afterwards.
struct Protection_Case {
    const char* chip;
    Op op;
};

class Protection_Test : public Flash_Reg_Test, public ::testing::WithParamInterface<Protection_Case> {};

TEST_P(Protection_Test, LeavesStatusRegisterUnprotectedAndDataAsItWas) {
    auto p = chip_with(GetParam().chip, {{"flash_status", 0x1C}});
    zelkora_test::fill_pattern(*model->flash);
    const zelkora_test::Bytes before = model->flash->content();
    // Shows that the identification left the status alone, so the 0x00 expected below must come
    // from the call under test.
    ASSERT_EQ(model->flash->status(), 0x1C);

    EXPECT_EQ(run(*p, GetParam().op), 0);

    EXPECT_EQ(model->flash->status(), 0x00);
    EXPECT_TRUE(model->flash->content() == before) << "the preparation changes no data";
    EXPECT_EQ(model->flash->programs + model->flash->erases, 0u);
}

// The SPCA2281 read is left out because neither of its read sequences contains the status write
// that clears the register.
INSTANTIATE_TEST_SUITE_P(
    Preparations, Protection_Test,
    ::testing::Values(Protection_Case{"SPCA2650", Op::Read}, Protection_Case{"SPCA2650", Op::Write},
                      Protection_Case{"SPCA2282", Op::Read}, Protection_Case{"SPCA2282", Op::Write},
                      Protection_Case{"SPCA2281", Op::Write}),
    [](const auto& info) {
        return std::string(info.param.chip) + (info.param.op == Op::Read ? "Read" : "Write");
    });

// A read of the SPCA2281 must not touch the firmware: no page program reaches the flash,
// and the write enable it sets is withdrawn again.
TEST_F(Flash_Reg_Test, Spca2281MxReadPreparationProgramsNothing) {
    auto p = chip_with("SPCA2281", kMx);
    ASSERT_EQ(identified, SF_MX);
    zelkora_test::fill_pattern(*model->flash);
    const zelkora_test::Bytes before = model->flash->content();

    EXPECT_EQ(p->Read_Flash_Reg(), 0);

    EXPECT_TRUE(model->flash->content() == before);
    EXPECT_EQ(model->flash->programs, 0u);
    // The sequence sends the write enable 0x06 early on, so the flag is clear at the end only if
    // the closing write disable took effect.
    EXPECT_FALSE(model->flash->write_enabled());
    // Checked on the port as well, since the model's counter alone would not show a page program
    // that was sent but not carried out.
    for (const auto& a : isp_accesses(xu())) EXPECT_FALSE(a == W(0x2022, 0x02)) << "page program sent";
}

TEST_F(Flash_Reg_Test, Spca2281PmcReadWritesNoByteButThoseOfTheIdFrame) {
    auto p = chip_with("SPCA2281", kPortPmc);
    ASSERT_EQ(identified, SF_PMC);
    zelkora_test::fill_pattern(*model->flash);
    const zelkora_test::Bytes before = model->flash->content();

    EXPECT_EQ(p->Read_Flash_Reg(), 0);

    Accesses writes;
    for (const auto& a : isp_accesses(xu()))
        if (a.write) writes.push_back(a);
    // Of the 23 accesses these five are the writes, and they all belong to kA_ID. The reads of
    // 0x20D0 and of 0x0700 to 0x0703 around that frame write nothing.
    EXPECT_EQ(writes, (Accesses{W(0x2020, 0x80), W(0x2022, 0x04), W(0x2025, 0x00), W(0x2022, 0x9F),
                                W(0x2025, 0x02)}));
    EXPECT_TRUE(model->flash->content() == before);
}

// The port gives no way to tell a lost access: a failure in the middle goes unnoticed and
// every further access of the sequence is still made. A write whose address latch failed
// sends no value.
struct Midframe_Fault {
    const char* name;
    int selector;
    int query;
    // Counts only requests that match both selector and query, so a skip of 3 lets three such
    // requests pass and fails the fourth.
    int skip;
    // Accesses missing from the log as a result: 1 for a failed address latch, 0 for a failed
    // value request, which is still logged.
    size_t values_not_sent;
};

class Midframe_Test : public Flash_Reg_Test, public ::testing::WithParamInterface<Midframe_Fault> {};

TEST_P(Midframe_Test, DoesNotStopTheSequence) {
    const Midframe_Fault& f = GetParam();
    auto p = chip_with("SPCA2650", kMx);
    fail(EPIPE, 4, f.selector, f.query, 1, f.skip);

    EXPECT_EQ(p->Read_Flash_Reg(), 0);

    const auto requests = xu();
    // 27 accesses where a value request fails, 26 where the address latch does.
    EXPECT_EQ(isp_accesses(requests).size(), kB_Prepare.size() - f.values_not_sent);
    int failed = 0;
    for (const auto& e : requests) failed += e.error != 0;
    // Proves that the fault was really hit; without this the test would also pass if the skip
    // pointed past the end of the sequence.
    EXPECT_EQ(failed, 1);
    // The wait is kept even for the access whose value was never sent, so there are 27 pauses in
    // every case.
    EXPECT_EQ(world().log().pauses(), std::vector<uint64_t>(kB_Prepare.size(), k5ms));
}

// ValueWrite hits the fourth write of kB_ID, 0x00 to 0x2C27. ValueRead hits the second read, the
// first of the three from 0x2C24. AddressLatch skips the 10 accesses of kB_ID and two of kB_WREN;
// a change in the length of kB_ID would move it to another register.
INSTANTIATE_TEST_SUITE_P(Faults, Midframe_Test,
                         ::testing::Values(Midframe_Fault{"ValueWrite", 3, UVC_SET_CUR, 3, 0},
                                           Midframe_Fault{"ValueRead", 3, UVC_GET_CUR, 1, 0},
                                           // the 13th access: W 0x2C26 of the write enable
                                           Midframe_Fault{"AddressLatch", 2, UVC_SET_CUR, 12, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
