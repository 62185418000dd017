// SPDX-License-Identifier: LicenseRef-zelkora
// Chip restart (reset), the SPCA2650 flash unprotect sequence (DownLoad_Flash_Reg) and the
// image checks of Download_Firmware and Set_Rom_Code that end before the flash is touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Faults.h"
#include "Firmware_Fixture.h"

namespace {

using zelkora_test::chip_byte_image;
using zelkora_test::Firmware_Test;
using zelkora_test::progress_lines;
using zelkora_test::R;
using zelkora_test::Register_Access;
using zelkora_test::register_accesses;
using zelkora_test::register_writes;
using zelkora_test::signature_image;
using zelkora_test::W;

// Covers the parts around a download that talk to the chip directly: the restart, the flash
// unprotect sequence, the refusal of unsuitable images and the header block sent by Set_Rom_Code.
// Expected register traffic is written down as lists of accesses and compared with what the event
// log decodes to, so values and order both count. Failures are injected only after point() has
// produced a handle, which confines them to the call under test. The result code, the camera's
// restart counter and the requests sent are checked together, because a call may answer with an
// error after it has already restarted the camera.
const std::vector<Register_Access> kSequenceReset = {W(0x2034, 0x00), W(0x2030, 0xFF), W(0x2031, 0x00),
                                                     W(0x2032, 0x00), W(0x2033, 0x02), W(0x2034, 0x01)};
// The SPCA2650 family restarts with this single write, while the other chips need all six writes
// of the list above. The two lists also decide which failure position and which result the tests
// expect.
const std::vector<Register_Access> kRegisterReset = {W(0x20D8, 0xA5)};

struct Reset_Case {
    const char* chip;
    uint8_t unit;
    std::vector<Register_Access> writes;
    // The sequence chips answer -1 and the single-register chips -3, so a caller cannot test for
    // one common value.
    int32_t failure;  // result when the third register write fails (or the only one)
};

// The rows copy the two lists above when the program starts. Objects in one source file are
// initialised in the order they are defined, so the lists must stay ahead of this table.
const Reset_Case kResetCases[] = {
    {"SPCA2620", 4, kSequenceReset, -1}, {"SPCA2281", 3, kSequenceReset, -1},
    {"SPCA2085", 4, kSequenceReset, -1}, {"SPCA2092", 4, kSequenceReset, -1},
    {"SPCA2650", 4, kRegisterReset, -3}, {"SPCA2282", 4, kRegisterReset, -3},
};

class Reset_Test : public Firmware_Test,
                   public ::testing::WithParamInterface<zelkora_test::Family_Case<Reset_Case>> {};

TEST_P(Reset_Test, WritesTheRestartRegistersAndTheCameraRestarts) {
    const Reset_Case& c = *GetParam();
    add_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reset(p->p_device), 0);
    // The whole list is compared, so an extra, missing or reordered write fails the test.
    EXPECT_EQ(register_writes(xu_of(0), c.unit), c.writes);
    EXPECT_EQ(world().camera(0).restarts, 1);
    EXPECT_EQ(count_events(vcam::Event_Kind::Unplug, 0), 1u);
}

TEST_P(Reset_Test, StopsAtTheFirstFailedWriteAndTheCameraKeepsRunning) {
    const Reset_Case& c = *GetParam();
    add_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // With six writes, two pass and the third fails. A list of one write has nothing to skip, so
    // its only write fails.
    const int skip = c.writes.size() > 2 ? 2 : 0;
    // Selector 3 carries the register value, with one SET_CUR per register write, so skipping
    // requests here skips whole writes.
    zelkora_test::fail(EPIPE, c.unit, 3, UVC_SET_CUR, 1, skip, 0);
    EXPECT_EQ(reset(p->p_device), c.failure);
    std::vector<vcam::Event> values;
    for (const auto& e : on_selector(0, 3))
        if (e.query == UVC_SET_CUR) values.push_back(e);
    // A failed request is logged as well: three values for the sequence, one for the single
    // register.
    EXPECT_EQ(values.size(), static_cast<size_t>(skip + 1));  // nothing after the failed one
    EXPECT_EQ(world().camera(0).restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, Reset_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kResetCases)),
                         zelkora_test::family_case_name<Reset_Case>);

// ---- DownLoad_Flash_Reg -------------------------------------------------------------------

const std::vector<Register_Access> kUnprotect = {
    W(0x2C25, 0x10), W(0x2C24, 0x9F), W(0x2C26, 0x03), W(0x2C27, 0x00), W(0x2C2A, 0x00), W(0x2C25, 0x01),
    R(0x2C25),       R(0x2C24),       R(0x2C24),       R(0x2C24),       W(0x2C25, 0x10), W(0x2C24, 0x06),
    W(0x2C26, 0x00), W(0x2C27, 0x00), W(0x2C2A, 0x00), W(0x2C25, 0x01), R(0x2C25),       W(0x2C25, 0x10),
    W(0x2C24, 0x01), W(0x2C24, 0x00), W(0x2C24, 0x05), W(0x2C26, 0x01), W(0x2C27, 0x00), W(0x2C2B, 0x01),
    W(0x2C2C, 0x00), W(0x2C2A, 0x01), W(0x2C25, 0x01),
};

Extension_Unit_Chip_Protocol* chip_of(pDevice_Point p) {
    // The handle's object is first taken as the base protocol and then narrowed at run time. The
    // dynamic_cast gives null for an object of another kind, and the callers here use the result
    // directly, so the helper suits only handles that hold a chip protocol object.
    return dynamic_cast<Extension_Unit_Chip_Protocol*>(
        static_cast<Extension_Unit_Base_Protocol*>(p->p_device));
}

// Each access (two request pairs; one for a write whose address latch failed, when
// `latches_fail`) followed by its own 5 ms pause.
void expect_pause_after_each_access(const std::vector<vcam::Event>& events, size_t accesses,
                                    bool latches_fail = false) {
    // Requests are counted from one pause to the next, and the number of pauses so far is also the
    // index of the access in kUnprotect.
    size_t queries = 0, pauses = 0;
    for (const auto& e : events) {
        if (e.kind == vcam::Event_Kind::Xu_Query) {
            ++queries;
        } else if (e.kind == vcam::Event_Kind::Pause) {
            EXPECT_EQ(e.pause_ns, 5000000u);
            // The size check keeps the index in range when there are too many pauses. That case is
            // then reported by the final count.
            const bool write_refused = latches_fail && pauses < kUnprotect.size() && kUnprotect[pauses].write;
            // A full access is a length query and a transfer for the address, then the same for
            // the value, which makes 4. A write that stops after its address pair makes 2.
            EXPECT_EQ(queries, write_refused ? 2u : 4u) << "pause " << pauses;
            queries = 0;
            ++pauses;
        }
    }
    // A remainder here would mean that requests followed the last pause.
    EXPECT_EQ(queries, 0u);
    EXPECT_EQ(pauses, accesses);
}

TEST_F(Firmware_Test, UnprotectSequenceClearsTheFlashBlockProtection) {
    add_camera({{"chip", "SPCA2650"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // Sets the block protection bits, status bits 2 to 4, so that the test begins with something
    // to clear.
    world().camera(0).flash->set_status(0x1C);
    EXPECT_EQ(chip_of(p)->DownLoad_Flash_Reg(), 0);
    // Reads are compared along with writes, since the sequence reads registers between its writes.
    EXPECT_EQ(register_accesses(xu_of(0), 4), kUnprotect);
    expect_pause_after_each_access(world().log().events(), kUnprotect.size());
    // Only the protection bits are masked out and compared. The other status bits are left open.
    EXPECT_EQ(world().camera(0).flash->status() & 0x1C, 0);
}

TEST_F(Firmware_Test, UnprotectSequenceGoesOnAndSucceedsWhenEveryRequestFails) {
    add_camera({{"chip", "SPCA2282"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // The fault matches every unit, selector and query and does not run out, so not one request of
    // the sequence succeeds. The expected result is still 0, which means that the return value
    // does not tell whether the flash was unprotected.
    zelkora_test::fail(EPIPE, zelkora_test::kAny, zelkora_test::kAny, zelkora_test::kAny,
                       zelkora_test::kEvery, 0, 0);
    EXPECT_EQ(chip_of(p)->DownLoad_Flash_Reg(), 0);
    // Every access is tried: a read sends both pairs, a write whose address latch failed
    // sends no value.
    size_t expected = 0;
    // The list has 22 writes and 5 reads, so 22 * 2 + 5 * 4 = 64 requests are expected.
    for (const auto& a : kUnprotect) expected += a.write ? 2 : 4;
    EXPECT_EQ(xu_of(0).size(), expected);
    expect_pause_after_each_access(world().log().events(), kUnprotect.size(), true);
}

TEST_F(Firmware_Test, UnprotectSequenceIsNothingOnOtherChips) {
    for (const char* chip : {"SPCA2620", "SPCA2281", "SPCA2085"}) {
        // Each chip needs a fresh world in which its camera is number 0. The library lets go of
        // the previous camera before the world beneath it is reset.
        Camera_UnInit();
        world().reset();
        add_camera({{"chip", chip}});
        pDevice_Point p = point();
        ASSERT_NE(p, nullptr) << chip;
        EXPECT_EQ(chip_of(p)->DownLoad_Flash_Reg(), 0) << chip;
        // An empty log rules out pauses as well as requests: the call returns at once on these
        // chips.
        EXPECT_TRUE(world().log().events().empty()) << chip;
    }
}

// ---- Image checks ------------------------------------------------------------------------

enum class After { Nothing, Restart };

// One image that both entry points must refuse with -2. They differ in how far they get first, so
// each has its own expectation: an SPCA2620 given a chip byte of 0x17 is left alone by
// Download_Firmware but restarted by Set_Rom_Code.
struct Image_Case {
    const char* name;
    const char* chip;
    uint8_t unit;
    std::vector<uint8_t> image;
    After download;  // what Download_Firmware sends before answering -2
    After rom_code;  // what Set_Rom_Code sends before answering -2
};

// Two checks are told apart here. An image one byte over the window, 0x10001 or 0x40001, is
// refused by both functions before anything is sent. A wrong chip byte or signature is found
// later: Set_Rom_Code has restarted the camera by then, and so has Download_Firmware on the
// SPCA2650 family.
std::vector<Image_Case> image_cases() {
    return {
        {"Given0x17", "SPCA2620", 4, chip_byte_image(0x17, 0x8000), After::Nothing, After::Restart},
        {"GivenSignature", "SPCA2620", 4, signature_image(0x8000), After::Nothing, After::Restart},
        {"TooLarge", "SPCA2620", 4, chip_byte_image(0x26, 0x10001), After::Nothing, After::Nothing},
        {"Given0x26", "SPCA2281", 3, chip_byte_image(0x26, 0x8000), After::Nothing, After::Restart},
        {"TooLarge", "SPCA2281", 3, chip_byte_image(0x16, 0x10001), After::Nothing, After::Nothing},
        {"Given0x16", "SPCA2085", 4, chip_byte_image(0x16, 0x8000), After::Nothing, After::Restart},
        {"Given0x26", "SPCA2092", 4, chip_byte_image(0x26, 0x8000), After::Nothing, After::Restart},
        {"TooLarge", "SPCA2085", 4, chip_byte_image(0x17, 0x10001), After::Nothing, After::Nothing},
        {"Empty", "SPCA2650", 4, {}, After::Restart, After::Restart},
        {"GivenChipByte", "SPCA2650", 4, chip_byte_image(0x26, 0x8000), After::Restart, After::Restart},
        {"Signature4320", "SPCA2650", 4, signature_image(0x34001, 0xCC33AA55, 3, 0x43, 0x20), After::Restart,
         After::Restart},
        {"SignatureCutShort", "SPCA2650", 4, std::vector<uint8_t>(0x101, 0x43), After::Restart,
         After::Restart},
        {"TooLarge", "SPCA2650", 4, signature_image(0x40001), After::Nothing, After::Nothing},
        {"GivenChipByte", "SPCA2282", 4, chip_byte_image(0x17, 0x8000), After::Restart, After::Restart},
    };
}

class Image_Check_Test : public Firmware_Test,
                         public ::testing::WithParamInterface<zelkora_test::Family_Case<Image_Case>> {
protected:
    std::vector<Register_Access> restart_writes(const Image_Case& c) {
        // The two chips of the SPCA2650 family restart through the single register, all others
        // through the sequence.
        const bool sequence = std::string(c.chip) != "SPCA2650" && std::string(c.chip) != "SPCA2282";
        return sequence ? kSequenceReset : kRegisterReset;
    }
};

TEST_P(Image_Check_Test, DownloadRefusesTheImageBeforeTheFlashIsTouched) {
    Image_Case c = *GetParam();
    add_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // An arbitrary starting value that shows whether the variable was written. A refused image
    // must leave it as it was.
    float progress = 42.0f;
    auto [result, err] = download(p, c.image, &progress);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(progress, 42.0f);
    EXPECT_TRUE(progress_lines(err).empty());
    if (c.download == After::Nothing) {
        EXPECT_TRUE(xu_of(0).empty());
        EXPECT_EQ(world().camera(0).restarts, 0);
    } else {
        EXPECT_EQ(register_writes(xu_of(0), c.unit), restart_writes(c));
        // Each register write takes 4 requests, so the total is 24 for the sequence and 4 for the
        // single register. Anything beyond that, such as an erase, would raise the count.
        EXPECT_EQ(xu_of(0).size(), 4 * restart_writes(c).size());
        EXPECT_EQ(world().camera(0).restarts, 1);
    }
}

TEST_P(Image_Check_Test, RomCodeRefusesTheImageBeforeTheFlashIsTouched) {
    Image_Case c = *GetParam();
    add_camera({{"chip", c.chip}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // For the empty image the size is 0 and data() may be null, so this row also exercises a call
    // without usable data.
    EXPECT_EQ(Set_Rom_Code(p->p_device, c.image.data(), static_cast<uint32_t>(c.image.size())), -2);
    if (c.rom_code == After::Nothing) {
        EXPECT_TRUE(xu_of(0).empty());
        EXPECT_EQ(world().camera(0).restarts, 0);
    } else {
        EXPECT_EQ(register_writes(xu_of(0), c.unit), restart_writes(c));
        EXPECT_EQ(xu_of(0).size(), 4 * restart_writes(c).size());
        EXPECT_EQ(world().camera(0).restarts, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Image_Check_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(image_cases())),
                         zelkora_test::family_case_name<Image_Case>);

TEST_F(Firmware_Test, DownloadWithoutImageIsRefused) {
    add_camera({{"chip", "SPCA2620"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // A null image is refused even though the length looks valid. Nothing is sent here, so the
    // single restart counted at the end comes from the Set_Rom_Code call.
    EXPECT_EQ(Download_Firmware(p->p_device, nullptr, 0x8000, nullptr), -2);
    EXPECT_EQ(Set_Rom_Code(p->p_device, nullptr, 0), -2);
    EXPECT_EQ(world().camera(0).restarts, 1);  // Set_Rom_Code restarts for no image
}

// ---- Set_Rom_Code on the SPCA2281: a restart and nothing else --------------------------

TEST_F(Firmware_Test, RomCodeOnSpca2281OnlyRestarts) {
    add_camera({{"chip", "SPCA2281"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    std::vector<uint8_t> image = chip_byte_image(0x16, 0x9000);
    EXPECT_EQ(Set_Rom_Code(p->p_device, image.data(), static_cast<uint32_t>(image.size())), 0);
    EXPECT_EQ(register_writes(xu_of(0), 3), kSequenceReset);
    // Six register writes of 4 requests each make 24. The equality shows that no header block was
    // sent.
    EXPECT_EQ(xu_of(0).size(), 4 * kSequenceReset.size());
    EXPECT_EQ(world().camera(0).restarts, 1);
}

TEST_F(Firmware_Test, RomCodeOnSpca2281SucceedsEvenWhenTheRestartFails) {
    add_camera({{"chip", "SPCA2281"}});
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // Fails the value of the very first register write. The next two let pass here would be the
    // wrong place to look, because the sequence stops at once.
    zelkora_test::fail(EPIPE, 3, 3, UVC_SET_CUR, 1, 0, 0);
    std::vector<uint8_t> image = chip_byte_image(0x16, 0x9000);
    // The result stays 0 although the restart did not happen, while reset answers -1 on this chip
    // when its third write fails. A caller cannot learn from this result whether the camera
    // restarted.
    EXPECT_EQ(Set_Rom_Code(p->p_device, image.data(), static_cast<uint32_t>(image.size())), 0);
    // The first write failed: nothing after it.
    EXPECT_EQ(register_writes(xu_of(0), 3), (std::vector<Register_Access>{W(0x2034, 0x00)}));
    EXPECT_EQ(world().camera(0).restarts, 0);
}

}  // namespace

// ---- Set_Rom_Code: the header block ---------------------------------------------------

struct Rom_Code_Case {
    const char* chip;
    std::vector<uint8_t> image;
    // True where a successful call ends with the restart sequence. On the SPCA2650 family the call
    // stops after the block and its pause.
    bool restarts;
};

// This part stands outside the unnamed namespace, so the type and its helpers are visible to the
// linker and their names must stay unique in the test program. GoogleTest finds the function
// because it shares the namespace of its argument.
void PrintTo(const Rom_Code_Case& c, std::ostream* os) { *os << c.chip; }

// Every chip in this list has its extension unit at 4, which the register check in the test relies
// on. The SPCA2281 is absent because it sends no block.
std::vector<Rom_Code_Case> rom_code_cases() {
    return {
        {"SPCA2620", chip_byte_image(0x26, 0x8000), true},
        {"SPCA2085", chip_byte_image(0x17, 0x8000), true},
        {"SPCA2092", chip_byte_image(0x17, 0x8000), true},
        {"SPCA2650", signature_image(0x34001), false},
        // Each signature byte on its own: 0x43 0x27 passes here too.
        {"SPCA2282", signature_image(0x20000, 0, 4, 0x43, 0x27), false},
    };
}

class Rom_Code_Test : public Firmware_Test, public ::testing::WithParamInterface<Rom_Code_Case> {};

TEST_P(Rom_Code_Test, ClearsTheStoredStartWithTheBlockThenRestartsWhereTheChipDoes) {
    Rom_Code_Case c = GetParam();
    vcam::Camera_Model& model = add_flashed_camera({{"chip", c.chip}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Set_Rom_Code(p->p_device, c.image.data(), static_cast<uint32_t>(c.image.size())), 0);

    // The block: address 0 latched on 0x0E, then 64 bytes on 0x16, each after its length.
    std::vector<uint8_t> block(64, 0xFF);
    // Two zero bytes followed by 62 bytes of 0xFF. Programming 0xFF changes nothing, so only the
    // first two bytes of the flash are affected: 0x5A stays 0x5A under 0xFF and becomes 0x00 under
    // 0x00.
    block[0] = block[1] = 0x00;
    std::vector<vcam::Event> requests;
    for (const auto& e : xu_of(0))
        if (e.selector == 0x0E || e.selector == 0x16) requests.push_back(e);
    // The exact count matters as much as the contents: a second latch or a repeated block would
    // show up here.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].query, UVC_GET_LEN);
    EXPECT_EQ(requests[1].query, UVC_SET_CUR);
    EXPECT_EQ(requests[1].data, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(requests[2].query, UVC_GET_LEN);
    EXPECT_EQ(requests[2].selector, 0x16);
    EXPECT_EQ(requests[3].query, UVC_SET_CUR);
    EXPECT_EQ(requests[3].data, block);

    // 10 ms after the block, then (where the chip does) the restart.
    const auto& events = world().log().events();
    size_t at = 0;
    // Finds the transfer of the block itself, passing over the length query on the same selector.
    while (at < events.size() && !(events[at].kind == vcam::Event_Kind::Xu_Query &&
                                   events[at].selector == 0x16 && events[at].query == UVC_SET_CUR))
        ++at;
    ASSERT_LT(at + 1, events.size());
    EXPECT_EQ(events[at + 1].kind, vcam::Event_Kind::Pause);
    EXPECT_EQ(events[at + 1].pause_ns, 10000000u);
    // Begins at the pause, so register writes found in this range are known to come after the
    // block.
    const std::vector<vcam::Event> after(events.begin() + at + 1, events.end());
    // The chips that do not restart must send no register write at all after the block.
    EXPECT_EQ(register_writes(after, 4), c.restarts ? kSequenceReset : std::vector<Register_Access>{});
    EXPECT_EQ(model.restarts, c.restarts ? 1 : 0);

    // Programming can only clear bits: bytes 0 and 1 become 0, everything else stays.
    std::vector<uint8_t> expected = old;
    expected[0] = expected[1] = 0x00;
    // The entire flash is compared, which also shows that nothing was erased.
    EXPECT_EQ(model.flash->content(), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, Rom_Code_Test, ::testing::ValuesIn(rom_code_cases()),
                         [](const auto& info) { return std::string(info.param.chip); });

TEST_F(Firmware_Test, RomCodeBlockFailureWritesNothingAndDoesNotRestart) {
    vcam::Camera_Model& model = add_flashed_camera({{"chip", "SPCA2620"}});
    const std::vector<uint8_t> old = model.flash->content();
    pDevice_Point p = point();
    ASSERT_NE(p, nullptr);
    // The address latch fails: the block must not go to whatever address was latched before.
    zelkora_test::fail(EPIPE, 4, 0x0E, UVC_SET_CUR, 1, 0, 0);
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x8000);
    EXPECT_EQ(Set_Rom_Code(p->p_device, image.data(), static_cast<uint32_t>(image.size())), -3);
    // Not even the length query for the block may be sent once the address has failed.
    EXPECT_TRUE(on_selector(0, 0x16).empty());
    // The chip would normally restart after the block. Here it keeps running with its old
    // firmware, so the update can be tried again.
    EXPECT_EQ(model.restarts, 0);
    EXPECT_EQ(model.flash->content(), old);
}

TEST_F(Firmware_Test, UpdateOfAHandleWithoutProtocolObjectOrWithoutHandle) {
    add_camera({{"chip", "SPCA2620"}});
    Device_Point empty;
    memset(&empty, 0, sizeof(empty));
    empty.FlashType = 0xFF;
    std::vector<uint8_t> image = chip_byte_image(0x26, 0x8000);
    // -1 is the read-back difference after which the start is blank; a handle with nothing
    // to send to is -7, as a handle whose protocol supports nothing.
    EXPECT_EQ(update(&empty, image).result, -7);
    EXPECT_EQ(update(nullptr, image).result, -7);
    EXPECT_TRUE(world().log().events().empty());
}
