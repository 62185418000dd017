// SPDX-License-Identifier: LicenseRef-zelkora
// ISP memory pieces: the requests, frame addresses and waits of reads and writes per family,
// what the flash holds afterwards, and the refusals and failures on the way.
#include <cerrno>
#include <string>
#include <vector>

#include "../chips/Chip_Fixture.h"
#include "Flash_Piece_Trace.h"
#include "Patterned_Flash_Fixture.h"

namespace {

using chips_test::Chip_Test;
using zelkora_test::Bytes;
using zelkora_test::Piece_Frame;
using zelkora_test::Rd;
using zelkora_test::Wr;
using Frames = std::vector<Piece_Frame>;
using zelkora_test::fail;

// Runs Read_ISP_Mem_Piece and Write_ISP_Mem_Piece against a simulated camera and compares the
// result code, the request log, the flash content and the trace lines with tables of expected
// values. A piece is 4096 bytes and starts at its index times 4096. Each test first calls
// chip_with, which fills the flash, identifies it and clears the log; a fault is armed only after
// that, so it meets the piece operation and not the identification. xu() then gives the requests,
// which phases() shortens to a string and piece_frames reduces to addresses and sizes.
constexpr uint64_t k10ms = 10000000u;
// Fills read buffers beforehand, so that bytes a read did not deliver can be told from bytes it
// did.
constexpr uint8_t kUntouched = 0xA5;

// L must not be 0, or the loop would never advance, and must divide 4096, or the last frame would
// run past the piece. Piece 2 with L = 512 gives eight frames, from 0x2000 to 0x2E00.
Frames frames_of(bool write, uint32_t piece, uint16_t L) {
    Frames out;
    for (uint32_t a = 0; a < 4096; a += L)
        out.push_back(write ? Wr(piece * 4096 + a, L) : Rd(piece * 4096 + a, L));
    return out;
}

// The request log as phases: consecutive requests of one kind collapsed into "kind×count".
std::string phases(const std::vector<vcam::Event>& events) {
    // The order of the phases is kept, so the string shows a missing, extra or misplaced request.
    // GET_LEN and SET_CUR on 0x0E followed by GET_LEN and GET_CUR on 0x0F become "addr2 len1
    // data1".
    std::string out;
    std::string last;
    int count = 0;
    // Ends the current run. It is called at each change of kind and once after the loop; the count
    // of 0 keeps the first change, and an empty log, from adding anything.
    auto flush = [&] {
        if (count == 0) return;
        if (!out.empty()) out += ' ';
        out += last + std::to_string(count);
    };
    for (const auto& e : events) {
        std::string kind;
        // Selector 0x0F is split by query, so its length request and its transfer are separate
        // phases, while both requests on 0x0E count as addr. Reads and writes are both "data"; the
        // direction is checked through piece_frames. A selector not listed keeps its number in
        // decimal, so an unexpected request still shows in the comparison.
        if (e.selector == 2 || e.selector == 3)
            kind = "reg";
        else if (e.selector == 7 || e.selector == 8)
            kind = "cmd";
        else if (e.selector == 0x10)
            kind = "id";
        else if (e.selector == 0x0D)
            kind = "erase";
        else if (e.selector == 0x0E)
            kind = "addr";
        else if (e.selector == 0x0F)
            kind = e.query == UVC_GET_LEN ? "len" : "data";
        else
            kind = "sel" + std::to_string(e.selector);
        if (kind == last) {
            ++count;
            continue;
        }
        flush();
        last = kind;
        count = 1;
    }
    // The last run has no change of kind after it and would be lost without this call.
    flush();
    return out;
}

// Joins n copies with single spaces and none at either end, to match the form phases() gives. For
// n = 0 the result is empty.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (out.empty() ? "" : " ") + s;
    return out;
}

// One frame as phases() shows it: two requests that set the address, one for the length, one
// transfer. It must stay above the tables, which are initialised in order of definition and copy
// its text.
const std::string kFrame = "addr2 len1 data1";

class Mem_Piece_Test : public mem_piece_test::Patterned_Flash_Test {};

// ---- Reads ------------------------------------------------------------------------------

struct Read_Case {
    const char* name;
    const char* chip;
    // Settings of the simulated camera, such as the frame length it reports. An empty {} is a null
    // json value, which chip_with turns into an object when it sets "chip".
    nlohmann::json keys;
    uint16_t piece;
    Frames frames;
    // The whole log of the read, including what comes before the first frame.
    std::string phases;
    int traces;  // trace lines of Read_ISP_Mem_Piece itself
};

// clang-format off
const Read_Case kReads[] = {
    {"Piece13", "SPCA2620", {}, 13, {Rd(0xD000, 1024), Rd(0xD400, 1024), Rd(0xD800, 1024), Rd(0xDC00, 1024)},
     "cmd48 id2 len1 " + repeat(kFrame, 4), 0},
    {"Reports4096", "SPCA2620", {{"frame_length", 4096}}, 13, {Rd(0xD000, 4096)}, "cmd48 id2 len1 " + kFrame, 0},
    {"Reports512", "SPCA2620", {{"frame_length", 512}}, 2, frames_of(false, 2, 512),
     "cmd48 id2 len1 " + repeat(kFrame, 8), 0},
    {"Piece13", "SPCA2281", {}, 13, {Rd(0xD000, 4096)}, "reg68 cmd48 id2 len1 " + kFrame, 0},
    {"Reports1024", "SPCA2281", {{"frame_length", 1024}}, 6, frames_of(false, 6, 1024),
     "reg68 cmd48 id2 len1 " + repeat(kFrame, 4), 0},
    {"Piece14", "SPCA2085", {}, 14, frames_of(false, 14, 1024), "cmd48 " + repeat(kFrame, 4), 1},
    {"Piece15", "SPCA2092", {}, 15, frames_of(false, 15, 1024), "cmd48 " + repeat(kFrame, 4), 1},
    {"Piece46", "SPCA2650", {}, 46, frames_of(false, 46, 1024), "reg108 cmd48 " + repeat(kFrame, 4), 0},
    {"Piece47", "SPCA2282", {}, 47, frames_of(false, 47, 1024), "reg108 cmd48 " + repeat(kFrame, 4), 0},
};
// clang-format on

class Read_Test : public Mem_Piece_Test,
                  public ::testing::WithParamInterface<zelkora_test::Family_Case<Read_Case>> {};

TEST_P(Read_Test, ReadsThePieceFrameByFrame) {
    const Read_Case& c = *GetParam();
    // Piece 13 starts at 13 * 4096 = 0xD000. The SPCA2620 row reads it as four frames of 1024
    // bytes, up to 0xDC00; with frame_length 4096 the same chip needs a single frame.
    auto p = chip_with(c.chip, c.keys);
    chips_test::Log_Capture log;
    Bytes buff(4096, kUntouched);

    EXPECT_EQ(p->Read_ISP_Mem_Piece(c.piece, buff.data()), 0);

    const auto requests = xu();
    EXPECT_EQ(zelkora_test::piece_frames(requests), c.frames);
    EXPECT_EQ(phases(requests), c.phases);
    EXPECT_EQ(buff, piece(c.piece));
    expect_flash_unchanged();
    // Each request must go to the unit of the chip under test, which neither the frames nor the
    // phases show.
    for (const auto& e : requests) EXPECT_EQ(e.unit, chips_test::unit_of(c.chip));
    EXPECT_EQ(zelkora_test::trace_lines(log.text(), "Read_ISP_Mem_Piece"), c.traces);
}

INSTANTIATE_TEST_SUITE_P(Families, Read_Test, ::testing::ValuesIn(zelkora_test::cases_over_families(kReads)),
                         zelkora_test::family_case_name<Read_Case>);

// The requests of one frame, byte for byte: address latched little-endian in four bytes,
// then a read of exactly L bytes.
TEST_F(Mem_Piece_Test, Spca2620ReadRequestsCarryTheAddressLittleEndian) {
    auto p = chip_with("SPCA2620");
    Bytes buff(4096);
    ASSERT_EQ(p->Read_ISP_Mem_Piece(13, buff.data()), 0);
    auto requests = xu();
    // 48 cmd requests, then two id and one len, then four frames of four requests: 67 in all. This
    // is an ASSERT because the erase and the indexing below would run past the end of a shorter
    // log.
    ASSERT_EQ(requests.size(), 48u + 3u + 16u);
    // Drops the 48 + 3 requests before the first frame, so that frame i starts at index i * 4.
    requests.erase(requests.begin(), requests.begin() + 51);
    const uint32_t addresses[] = {0xD000, 0xD400, 0xD800, 0xDC00};
    for (int i = 0; i < 4; ++i) {
        const vcam::Event* f = &requests[i * 4];
        EXPECT_EQ(f[0].selector, 0x0E);
        EXPECT_EQ(f[0].query, UVC_GET_LEN);
        EXPECT_EQ(f[1].selector, 0x0E);
        EXPECT_EQ(f[1].query, UVC_SET_CUR);
        // 0xD400 goes out as 00 D4 00 00. The two high bytes are 0 because the addresses of piece
        // 13 stay below 0x10000.
        EXPECT_EQ(f[1].data, (Bytes{uint8_t(addresses[i]), uint8_t(addresses[i] >> 8), 0, 0}));
        EXPECT_EQ(f[2].selector, 0x0F);
        EXPECT_EQ(f[2].query, UVC_GET_LEN);
        EXPECT_EQ(f[3].selector, 0x0F);
        EXPECT_EQ(f[3].query, UVC_GET_CUR);
        EXPECT_EQ(f[3].size, 1024);
        EXPECT_EQ(f[3].data, zelkora_test::slice(*model->flash, addresses[i], 1024));
    }
}

// ---- Writes -----------------------------------------------------------------------------

struct Write_Case {
    const char* name;
    const char* chip;
    nlohmann::json keys;
    uint16_t piece;
    // The written frames only; the test itself adds the frames that read them back.
    Frames frames;
    std::string phases;
    // The pause expected after the erase request, in the unit of k10ms; 0 where the family does
    // not wait.
    uint64_t erase_wait;
};

// The length request of the erase and the erase itself. The trailing space lets a frame phase
// follow directly: kErase + kFrame is "erase2 addr2 len1 data1".
const std::string kErase = "erase2 ";

// clang-format off
const Write_Case kWrites[] = {
    {"Piece0", "SPCA2620", {}, 0, {Wr(0, 1024), Wr(0x400, 1024), Wr(0x800, 1024), Wr(0xC00, 1024)},
     "cmd48 " + kErase + repeat(kFrame, 4), 0},
    {"Piece15", "SPCA2620", {}, 15, frames_of(true, 15, 1024), "cmd48 " + kErase + repeat(kFrame, 4), 0},
    {"Piece14", "SPCA2085", {}, 14, frames_of(true, 14, 1024), "cmd48 " + kErase + repeat(kFrame, 4), 0},
    {"Piece0", "SPCA2092", {}, 0, frames_of(true, 0, 1024), "cmd48 " + kErase + repeat(kFrame, 4), 0},
    {"Piece46", "SPCA2650", {}, 46, frames_of(true, 46, 1024),
     "reg108 cmd48 len2 " + kErase + repeat(kFrame, 4), k10ms},
    {"Reports4096", "SPCA2650", {{"frame_length", 4096}}, 46, {Wr(46 * 4096, 4096)},
     "reg108 cmd48 len2 " + kErase + kFrame, k10ms},
    {"Piece45", "SPCA2282", {}, 45, frames_of(true, 45, 1024),
     "reg108 cmd48 len2 " + kErase + repeat(kFrame, 4), k10ms},
    {"Piece13", "SPCA2281", {}, 13, {Wr(0xD000, 4096)}, "cmd48 id2 len1 " + kErase + kFrame, 0},
    {"Reports512", "SPCA2281", {{"frame_length", 512}}, 12, frames_of(true, 12, 512),
     "cmd48 id2 len1 " + kErase + repeat(kFrame, 8), 0},
};
// clang-format on

class Write_Test : public Mem_Piece_Test,
                   public ::testing::WithParamInterface<zelkora_test::Family_Case<Write_Case>> {};

// The written frames are then read back, frame by frame at the same addresses.
TEST_P(Write_Test, ErasesThePieceAndWritesItFrameByFrameWith10msAfterEachThenReadsItBack) {
    const Write_Case& c = *GetParam();
    auto p = chip_with(c.chip, c.keys);
    chips_test::Log_Capture log;
    Bytes data = zelkora_test::counting_bytes(4096, 0x11);

    EXPECT_EQ(p->Write_ISP_Mem_Piece(c.piece, data.data()), 0);

    const auto requests = xu();
    // Exactly one erase, at the start of the piece: 13 * 4096 = 53248 for piece 13.
    EXPECT_EQ(zelkora_test::erase_addresses(requests), std::vector<uint32_t>{c.piece * 4096u});
    Frames frames = c.frames;
    // The read-back starts after the last written frame rather than following each one. Piece 13
    // of the SPCA2281 gives a write of 4096 bytes at 0xD000, then a read of 4096 bytes at 0xD000.
    for (const Piece_Frame& f : c.frames) frames.push_back(Rd(f.address, f.size));
    EXPECT_EQ(zelkora_test::piece_frames(requests), frames);
    EXPECT_EQ(phases(requests), c.phases + " " + repeat(kFrame, static_cast<int>(c.frames.size())));
    const auto& events = world().log().events();
    // One pause for each written frame. The read-back transfers are GET_CUR and so have no part in
    // this list.
    EXPECT_EQ(zelkora_test::pauses_after(events, 0x0F, UVC_SET_CUR),
              std::vector<uint64_t>(c.frames.size(), k10ms));
    EXPECT_EQ(zelkora_test::pauses_after(events, 0x0D, UVC_SET_CUR), std::vector<uint64_t>{c.erase_wait});
    // The data bytes reach the camera in order.
    Bytes sent;
    // Only SET_CUR on 0x0F carries data to the camera; the GET_CUR transfers of the read-back use
    // the same selector and must stay out.
    for (const auto& e : requests)
        if (e.selector == 0x0F && e.query == UVC_SET_CUR)
            sent.insert(sent.end(), e.data.begin(), e.data.end());
    EXPECT_EQ(sent, data);
    expect_only_piece(c.piece, data);
    EXPECT_EQ(zelkora_test::trace_lines(log.text(), "Write_ISP_Mem_Piece"), 2);
}

INSTANTIATE_TEST_SUITE_P(Families, Write_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kWrites)),
                         zelkora_test::family_case_name<Write_Case>);

// The SPCA2650 write lifts a block protection first; the others leave the flash as it is.
TEST_F(Mem_Piece_Test, Spca2650WriteReachesABlockProtectedFlash) {
    auto p = chip_with("SPCA2650", {{"flash_status", 0x1C}});
    Bytes data = zelkora_test::counting_bytes(4096, 0x42);
    EXPECT_EQ(p->Write_ISP_Mem_Piece(44, data.data()), 0);
    expect_only_piece(44, data);
    // The protection is not put back after the write: the status stays at 0x00.
    EXPECT_EQ(model->flash->status(), 0x00);
}

// ---- Failures ---------------------------------------------------------------------------

struct Frame_Fault {
    const char* name;
    const char* chip;
    // Selector and query together pick the requests that fail, since one selector serves both
    // length requests and transfers.
    int selector;
    int query;
    int skip;  // matching requests that pass first: 2 lets two frames through
};

// googletest finds this by argument lookup when it prints a parameter; without it a failure would
// show the bytes of the struct.
void PrintTo(const Frame_Fault& c, std::ostream* os) { *os << c.name; }

class Read_Fault_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<Frame_Fault> {};

TEST_P(Read_Fault_Test, ThirdFrameFailingEndsTheReadWithTwoFramesInTheBuffer) {
    const Frame_Fault& f = GetParam();
    auto p = chip_with(f.chip);
    fail(EPIPE, chips_test::unit_of(f.chip), f.selector, f.query, 1, f.skip);
    Bytes buff(4096, kUntouched);

    EXPECT_EQ(p->Read_ISP_Mem_Piece(14, buff.data()), -3);

    // Two frames of 1024 bytes arrived, so the first 2048 bytes come from the flash and the rest
    // keep the fill value. The caller gets -3 but the buffer is not restored.
    EXPECT_EQ(Bytes(buff.begin(), buff.begin() + 2048), zelkora_test::slice(*model->flash, 14 * 4096, 2048));
    EXPECT_EQ(Bytes(buff.begin() + 2048, buff.end()), Bytes(2048, kUntouched));
    const auto requests = xu();
    ASSERT_FALSE(requests.empty());
    // The failing request must be the last in the log, so there is neither a retry nor a further
    // frame.
    EXPECT_NE(requests.back().error, 0) << "nothing is sent after the failing request";
    // A transfer that fails is still logged as a frame, which makes three. When the address or
    // length request fails, the third transfer is never sent.
    EXPECT_EQ(zelkora_test::piece_frames(requests).size(),
              f.selector == 0x0F && f.query == UVC_GET_CUR ? 3u : 2u);
}

// Spca2620GetDataLen skips three and not two: this read asks for a length once before its first
// frame, as "id2 len1" shows in kReads, and then once per frame.
INSTANTIATE_TEST_SUITE_P(
    Faults, Read_Fault_Test,
    ::testing::Values(Frame_Fault{"Spca2620SetIndex", "SPCA2620", 0x0E, UVC_SET_CUR, 2},
                      Frame_Fault{"Spca2620GetIndexLen", "SPCA2620", 0x0E, UVC_GET_LEN, 2},
                      Frame_Fault{"Spca2620GetDataLen", "SPCA2620", 0x0F, UVC_GET_LEN, 3},
                      Frame_Fault{"Spca2620GetData", "SPCA2620", 0x0F, UVC_GET_CUR, 2},
                      Frame_Fault{"Spca2085SetIndex", "SPCA2085", 0x0E, UVC_SET_CUR, 2},
                      Frame_Fault{"Spca2650GetData", "SPCA2650", 0x0F, UVC_GET_CUR, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class Write_Fault_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<Frame_Fault> {};

TEST_P(Write_Fault_Test, ThirdFrameFailingLeavesTwoFramesWrittenAndReportsIt) {
    const Frame_Fault& f = GetParam();
    auto p = chip_with(f.chip);
    fail(EPIPE, chips_test::unit_of(f.chip), f.selector, f.query, 1, f.skip);
    Bytes data = zelkora_test::counting_bytes(4096, 0x77);

    EXPECT_EQ(p->Write_ISP_Mem_Piece(15, data.data()), -3);

    // The erase has already cleared the whole piece when the third frame fails, so the part not
    // written reads 0xFF and not the old pattern. A failed write therefore loses the former
    // content of the piece.
    Bytes want(data.begin(), data.begin() + 2048);
    want.resize(4096, 0xFF);
    expect_only_piece(15, want);
    const auto requests = xu();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().error, 0) << "nothing is sent after the failing request";
}

INSTANTIATE_TEST_SUITE_P(Faults, Write_Fault_Test,
                         ::testing::Values(Frame_Fault{"Spca2620SetData", "SPCA2620", 0x0F, UVC_SET_CUR, 2},
                                           Frame_Fault{"Spca2620SetIndex", "SPCA2620", 0x0E, UVC_SET_CUR, 2},
                                           Frame_Fault{"Spca2085SetData", "SPCA2085", 0x0F, UVC_SET_CUR, 2},
                                           // GET_LEN 0x0F: two of the length query, then one per frame.
                                           Frame_Fault{"Spca2650SetDataLen", "SPCA2650", 0x0F, UVC_GET_LEN,
                                                       4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The erase request and its length request, as each family consults them.
struct Erase_Fault {
    const char* name;
    const char* chip;
    int query;
    // 0 where the family ignores the failed request and writes on, -3 where it stops.
    int32_t result;
};

class Erase_Fault_Test : public Mem_Piece_Test,
                         public ::testing::WithParamInterface<zelkora_test::Family_Case<Erase_Fault>> {};

TEST_P(Erase_Fault_Test, EraseRequestsAsEachFamilyConsultsThem) {
    const Erase_Fault& f = *GetParam();
    auto p = chip_with(f.chip);
    // No frame is involved here: the fault hits selector 0x0D, which comes before the first
    // address request.
    fail(EPIPE, chips_test::unit_of(f.chip), 0x0D, f.query);
    Bytes data = zelkora_test::counting_bytes(4096, 0x05);

    EXPECT_EQ(p->Write_ISP_Mem_Piece(12, data.data()), f.result);

    // With a result of 0 the erase must still have happened and the data must be complete.
    // Otherwise the flash keeps its pattern and no frame follows the failed request.
    if (f.result == 0) {
        expect_only_piece(12, data);
    } else {
        expect_flash_unchanged();
        EXPECT_TRUE(zelkora_test::piece_frames(xu()).empty());
        EXPECT_NE(xu().back().error, 0);
    }
}

// A failed erase stops each family listed. A failed length request of the erase stops only the
// SPCA2620; the other five go on and return 0.
const Erase_Fault kEraseFaultCases[] = {
    {"Erase", "SPCA2620", UVC_SET_CUR, -3}, {"EraseLength", "SPCA2620", UVC_GET_LEN, -3},
    {"Erase", "SPCA2085", UVC_SET_CUR, -3}, {"EraseLength", "SPCA2085", UVC_GET_LEN, 0},
    {"Erase", "SPCA2092", UVC_SET_CUR, -3}, {"EraseLength", "SPCA2092", UVC_GET_LEN, 0},
    {"Erase", "SPCA2650", UVC_SET_CUR, -3}, {"EraseLength", "SPCA2650", UVC_GET_LEN, 0},
    {"Erase", "SPCA2282", UVC_SET_CUR, -3}, {"EraseLength", "SPCA2282", UVC_GET_LEN, 0},
    {"Erase", "SPCA2281", UVC_SET_CUR, -3}, {"EraseLength", "SPCA2281", UVC_GET_LEN, 0},
};

INSTANTIATE_TEST_SUITE_P(Families, Erase_Fault_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kEraseFaultCases)),
                         zelkora_test::family_case_name<Erase_Fault>);

// The pause follows the erase request whether or not it succeeded, and the failure is returned all
// the same.
TEST_F(Mem_Piece_Test, Spca2650FailedEraseStillWaits10ms) {
    auto p = chip_with("SPCA2650");
    fail(EPIPE, 4, 0x0D, UVC_SET_CUR);
    Bytes data(4096, 0);
    EXPECT_EQ(p->Write_ISP_Mem_Piece(46, data.data()), -3);
    const auto& events = world().log().events();
    EXPECT_EQ(zelkora_test::pauses_after(events, 0x0D, UVC_SET_CUR), std::vector<uint64_t>{k10ms});
}

// An AT25SF041 has no command set: nothing may reach the camera, the flash and the buffer
// stay as they are.
class Unknown_Flash_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Unknown_Flash_Test, BothOperationsRefuseBeforeAnyRequest) {
    auto p = chip_with(GetParam(), {{"flash", "AT25SF041"}});
    chips_test::Log_Capture log;
    Bytes buff(4096, kUntouched);
    // An unknown flash gives -4, apart from the -3 of a failed request. The read and the write
    // share one log, so the empty xu() below covers both.
    EXPECT_EQ(p->Read_ISP_Mem_Piece(15, buff.data()), -4);
    EXPECT_EQ(buff, Bytes(4096, kUntouched));
    Bytes data(4096, 0x00);
    EXPECT_EQ(p->Write_ISP_Mem_Piece(15, data.data()), -4);
    EXPECT_TRUE(xu().empty());
    expect_flash_unchanged();
    // The SPCA2085 read notes its refusal; every write notes its start and its refusal.
    const bool noted = GetParam() != std::string("SPCA2620");
    // Only the SPCA2620 read is silent here: the comparison leaves SPCA2092 noted as well. It is
    // made against a std::string, so it compares text and not pointers.
    EXPECT_EQ(zelkora_test::trace_lines(log.text(), "Read_ISP_Mem_Piece"), noted ? 1 : 0);
    EXPECT_EQ(zelkora_test::trace_lines(log.text(), "Write_ISP_Mem_Piece"), 2);
}

INSTANTIATE_TEST_SUITE_P(Chips, Unknown_Flash_Test, ::testing::Values("SPCA2620", "SPCA2085", "SPCA2092"));

// The SPCA2650 write needs the camera's frame length before it erases anything.
class Length_Needed_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<int> {};

TEST_P(Length_Needed_Test, Spca2650WriteWhoseLengthQueryFailsErasesNothing) {
    auto p = chip_with("SPCA2650");
    // The parameter is how many length requests pass first. This write sends two of them before
    // the erase, "len2" in kWrites, so 0 fails the first and 1 the second.
    fail(EPIPE, 4, 0x0F, UVC_GET_LEN, 1, GetParam());
    Bytes data(4096, 0x00);
    EXPECT_EQ(p->Write_ISP_Mem_Piece(46, data.data()), -3);
    // With 0 the write stops after one request, with 1 after two; the first failure ends it.
    EXPECT_EQ(zelkora_test::piece_requests(xu()), static_cast<size_t>(GetParam() + 1))
        << "only the length query";
    EXPECT_TRUE(zelkora_test::erase_addresses(xu()).empty());
    expect_flash_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Requests, Length_Needed_Test, ::testing::Values(0, 1));

// Where the length query may fail, the read or write goes on with the length it has.
struct Length_Fault {
    const char* name;
    const char* chip;
    bool write;
    int selector;
    int query;
    // All frames expected, in order; for a write the read-back frames follow the written ones.
    Frames frames;
    int traces;  // of the piece operation itself
};

void PrintTo(const Length_Fault& c, std::ostream* os) { *os << c.name; }

class Length_Fault_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<Length_Fault> {};

TEST_P(Length_Fault_Test, GoesOnWithTheLengthItHas) {
    const Length_Fault& f = GetParam();
    auto p = chip_with(f.chip);
    fail(EPIPE, chips_test::unit_of(f.chip), f.selector, f.query);
    chips_test::Log_Capture log;
    Bytes buff = zelkora_test::counting_bytes(4096, 0x29);
    // Keeps the bytes as they were before the call, so the check of the flash does not depend on
    // the buffer handed to the operation.
    const Bytes data = buff;

    if (f.write) {
        EXPECT_EQ(p->Write_ISP_Mem_Piece(13, buff.data()), 0);
        expect_only_piece(13, data);
        EXPECT_EQ(zelkora_test::trace_lines(log.text(), "Write_ISP_Mem_Piece"), f.traces);
    } else {
        EXPECT_EQ(p->Read_ISP_Mem_Piece(13, buff.data()), 0);
        EXPECT_EQ(buff, piece(13));
        EXPECT_EQ(zelkora_test::trace_lines(log.text(), "Read_ISP_Mem_Piece"), f.traces);
    }
    // Shows which length was used: the SPCA2620 goes on with 1024 and reads piece 13 in four
    // frames, the SPCA2281 goes on with 4096 and needs one.
    EXPECT_EQ(zelkora_test::piece_frames(xu()), f.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Length_Fault_Test,
    ::testing::Values(
        Length_Fault{"Spca2620ReadFirstRequest", "SPCA2620", false, 0x10, UVC_GET_LEN,
                     frames_of(false, 13, 1024), 0},
        Length_Fault{"Spca2620ReadLengthAnswer", "SPCA2620", false, 0x0F, UVC_GET_LEN,
                     frames_of(false, 13, 1024), 0},
        Length_Fault{"Spca2281ReadReadIdMode", "SPCA2281", false, 0x10, UVC_SET_CUR, {Rd(0xD000, 4096)}, 1},
        Length_Fault{"Spca2281ReadLengthAnswer", "SPCA2281", false, 0x0F, UVC_GET_LEN, {Rd(0xD000, 4096)}, 1},
        Length_Fault{"Spca2281WriteReadIdMode",
                     "SPCA2281",
                     true,
                     0x10,
                     UVC_SET_CUR,
                     {Wr(0xD000, 4096), Rd(0xD000, 4096)},
                     3}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame length that does not cut the piece into whole frames is refused: a read would
// deliver part of the piece as if it were all of it, a write would leave the piece erased.
struct Bad_Length {
    const char* name;
    const char* chip;
    bool write;
    // The frame length the simulated camera reports.
    uint16_t length;
};

void PrintTo(const Bad_Length& c, std::ostream* os) { *os << c.name; }

class Bad_Length_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<Bad_Length> {};

TEST_P(Bad_Length_Test, IsRefusedBeforeAnyFrameOrErase) {
    const Bad_Length& c = GetParam();
    auto p = chip_with(c.chip, {{"frame_length", c.length}});
    Bytes buff(4096, kUntouched);
    if (c.write) {
        EXPECT_EQ(p->Write_ISP_Mem_Piece(12, buff.data()), -3);
        // The refusal has to come before the erase, since afterwards the old content could no
        // longer be kept.
        EXPECT_TRUE(zelkora_test::erase_addresses(xu()).empty());
    } else {
        EXPECT_EQ(p->Read_ISP_Mem_Piece(12, buff.data()), -3);
        EXPECT_EQ(buff, Bytes(4096, kUntouched));
    }
    EXPECT_TRUE(zelkora_test::piece_frames(xu()).empty());
    expect_flash_unchanged();
}

// 768 leaves 256 bytes after five frames, 3000 leaves 1096 after one, 8192 and 4097 are longer
// than the piece, and 0 would never advance. The SPCA2620 has read cases only: in kWrites its
// write goes from cmd straight to the erase, with no length query between.
INSTANTIATE_TEST_SUITE_P(Lengths, Bad_Length_Test,
                         ::testing::Values(Bad_Length{"Spca2620ReadZero", "SPCA2620", false, 0},
                                           Bad_Length{"Spca2620Read768", "SPCA2620", false, 768},
                                           Bad_Length{"Spca2620Read8192", "SPCA2620", false, 8192},
                                           Bad_Length{"Spca2281ReadZero", "SPCA2281", false, 0},
                                           Bad_Length{"Spca2281Read3000", "SPCA2281", false, 3000},
                                           Bad_Length{"Spca2281WriteZero", "SPCA2281", true, 0},
                                           Bad_Length{"Spca2281Write3000", "SPCA2281", true, 3000},
                                           Bad_Length{"Spca2281Write8192", "SPCA2281", true, 8192},
                                           Bad_Length{"Spca2650WriteZero", "SPCA2650", true, 0},
                                           Bad_Length{"Spca2650Write768", "SPCA2650", true, 768},
                                           Bad_Length{"Spca2650Write4097", "SPCA2650", true, 4097}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a buffer a write would only erase; neither operation sends anything.
class Null_Buffer_Test : public Mem_Piece_Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Null_Buffer_Test, IsRefusedWithoutARequest) {
    auto p = chip_with(GetParam());
    EXPECT_EQ(p->Write_ISP_Mem_Piece(12, nullptr), -3);
    EXPECT_EQ(p->Read_ISP_Mem_Piece(12, nullptr), -3);
    // Checked after both calls, so neither may send even the cmd requests that open a normal read
    // or write.
    EXPECT_TRUE(xu().empty());
    expect_flash_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Families, Null_Buffer_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
