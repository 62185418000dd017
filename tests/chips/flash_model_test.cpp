// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's flash side: chip table, command table controls, frame length and the
// two serial-flash ports acting on the flash as a real part would.
#include <cerrno>

#include "Chip_Fixture.h"
#include "model/Chip_Model.h"

namespace {

using chips_test::Chip_Test;
using Bytes = std::vector<uint8_t>;

// Drives the two serial-flash ports, the command table controls and the frame data control of the
// virtual camera, then inspects the camera's flash and registers directly. A test opens a camera
// with chip_on, which also sets model, and replays register scripts through run. Scripts build on
// each other through the state of the flash: a write enable script must come before a status write
// or a program command, or the flash refuses it. Later tests use extension unit requests instead
// of registers, and the last ones check restart and the refusal of unknown names.
class Flash_Model_Test : public Chip_Test {
protected:
    // The JSON is taken by value, so adding the chip name leaves the caller's object alone. model
    // is set before the chip object is made and is replaced on each call, so a test that opens a
    // second camera sees the new one through it.
    chips_test::Chip_Ptr chip_on(const char* chip, nlohmann::json extra = nlohmann::json::object()) {
        extra["chip"] = chip;
        model = &open_camera(extra);
        return chips_test::make_chip(chip, new_holder());
    }
    // Scripts are replayed strictly in order, one register access per entry. A read entry is sent
    // even when no list is given, and its value is then dropped. Return codes are not checked
    // here, so tests judge the outcome by the flash state or by the values collected.
    void run(Extension_Unit_Chip_Protocol& p, const std::vector<std::pair<int, int>>& frame,
             Bytes* read = nullptr) {
        // {addr, value}: value -1 reads.
        for (auto [addr, value] : frame) {
            // Zero is a real value to write, so the test is for a negative number and not for
            // zero.
            if (value >= 0) {
                p.Write_ISP_Register(static_cast<uint16_t>(addr), static_cast<uint8_t>(value));
            } else {
                uint8_t b = 0;
                p.Read_ISP_Register(static_cast<uint16_t>(addr), &b);
                if (read) read->push_back(b);
            }
        }
    }
    vcam::Camera_Model* model = nullptr;
};

// Serial flash command 0x06 is write enable. It goes into 0x2C24 between the two writes of 0x2C25,
// and the closing read of 0x2C25 adds one value to the collected list.
const std::vector<std::pair<int, int>> kBWren = {{0x2C25, 0x10}, {0x2C24, 0x06}, {0x2C26, 0}, {0x2C27, 0},
                                                 {0x2C2A, 0},    {0x2C25, 0x01}, {0x2C25, -1}};
// Three bytes enter 0x2C24 in order: 0x01 (write status), 0x00 (the new status) and 0x05 (read
// status). The answer to the last one is left in the port, so a later read of 0x2C24 gets it.
const std::vector<std::pair<int, int>> kBWrsr = {
    {0x2C25, 0x10}, {0x2C24, 0x01}, {0x2C24, 0x00}, {0x2C24, 0x05}, {0x2C26, 0x01},
    {0x2C27, 0x00}, {0x2C2B, 0x01}, {0x2C2C, 0x00}, {0x2C2A, 0x01}, {0x2C25, 0x01}};
// Command 0x9F asks for the identification. The script collects four values: one from 0x2C25, then
// three from 0x2C24.
const std::vector<std::pair<int, int>> kBId = {{0x2C25, 0x10}, {0x2C24, 0x9F}, {0x2C26, 3},  {0x2C27, 0},
                                               {0x2C2A, 0},    {0x2C25, 0x01}, {0x2C25, -1}, {0x2C24, -1},
                                               {0x2C24, -1},   {0x2C24, -1}};
// On this port 0x2025 = 0x00 opens a frame and 0x2025 = 0x02 closes it, and the bytes in between
// go through 0x2022. The command takes effect as one frame.
const std::vector<std::pair<int, int>> kAWren = {
    {0x2020, 0x80}, {0x2025, 0x00}, {0x2022, 0x06}, {0x2021, -1}, {0x2025, 0x02}};
const std::vector<std::pair<int, int>> kAWrsr = {{0x2020, 0x80}, {0x2025, 0x00}, {0x2022, 0x01}, {0x2021, -1},
                                                 {0x2022, 0x00}, {0x2021, -1},   {0x2025, 0x02}};
// The reads alternate between 0x2021 and the data registers 0x2023 and 0x2024, so the status shows
// up as the second and fourth values collected.
const std::vector<std::pair<int, int>> kARdsr = {{0x2020, 0x80}, {0x2025, 0x00}, {0x2022, 0x05},
                                                 {0x2021, -1},   {0x2023, -1},   {0x2021, -1},
                                                 {0x2024, -1},   {0x2025, 0x02}};

TEST_F(Flash_Model_Test, Spca2650PortClearsBlockProtectionAfterWriteEnable) {
    auto p = chip_on("SPCA2650");
    // 0x1C sets bits 2 to 4, the block protection the status write has to clear.
    model->flash->set_status(0x1C);
    run(*p, kBWren);
    EXPECT_TRUE(model->flash->write_enabled());
    Bytes polled;
    run(*p, kBWrsr);
    run(*p, {{0x2C24, -1}}, &polled);
    EXPECT_EQ(model->flash->status(), 0x00);
    EXPECT_EQ(polled, Bytes{0x00});  // the status command after the write answers the new status
}

TEST_F(Flash_Model_Test, Spca2650StatusWriteWithoutWriteEnableIsRefused) {
    auto p = chip_on("SPCA2650");
    model->flash->set_status(0x1C);
    run(*p, kBWrsr);
    EXPECT_EQ(model->flash->status(), 0x1C);
    // The flash counts the refused command, which tells a refusal apart from a command that never
    // arrived.
    EXPECT_EQ(model->flash->refused, 1u);
}

TEST_F(Flash_Model_Test, Spca2650IdentificationFrameReadsTheFlashOrChosenBytes) {
    auto p = chip_on("SPCA2650", {{"flash", "EN25Q40A"}});
    Bytes got;
    run(*p, kBId, &got);
    EXPECT_EQ(got, (Bytes{0x00, 0x1C, 0x30, 0x13}));  // port idle, then the flash's answer
    // The second half needs a fresh camera with other settings. The world is emptied, the clock
    // made virtual again, and the old descriptor and chip released before chip_on opens the next
    // one.
    world().reset();
    world().clock().set_virtual(true);
    close(fd);
    p.reset();
    p = chip_on("SPCA2650", {{"port_id_bytes", {0x13, 0xC8}}});
    got.clear();
    run(*p, kBId, &got);
    // Only two bytes were chosen, so the third read answers 0xFF.
    EXPECT_EQ(got, (Bytes{0x00, 0x13, 0xC8, 0xFF}));
}

TEST_F(Flash_Model_Test, Spca2281PortWritesStatusAndReadsItBack) {
    auto p = chip_on("SPCA2281");
    model->flash->set_status(0x1C);
    Bytes got;
    run(*p, kARdsr, &got);
    EXPECT_EQ(got, (Bytes{0x00, 0x1C, 0x00, 0x1C}));  // 0x2021 idle, status, idle, status
    run(*p, kAWren);
    EXPECT_TRUE(model->flash->write_enabled());
    run(*p, kAWrsr);
    EXPECT_EQ(model->flash->status(), 0x00);
    // A completed status write also uses up the write enable, so another write would need a new
    // one.
    EXPECT_FALSE(model->flash->write_enabled());
}

TEST_F(Flash_Model_Test, Spca2281FrameOfProgramCommandProgramsTheFlash) {
    auto p = chip_on("SPCA2281");
    run(*p, kAWren);
    // Command 0x02 is followed by six zero bytes: three form address 0x000000 and three are data.
    // Bytes 0 to 2 therefore become 0x00, and byte 3 keeps the erased value 0xFF.
    std::vector<std::pair<int, int>> program = {{0x2025, 0x00}, {0x2022, 0x02}};
    for (int i = 0; i < 6; ++i) program.push_back({0x2022, 0x00});
    program.push_back({0x2025, 0x02});
    run(*p, program);
    EXPECT_EQ(Bytes(model->flash->content().begin(), model->flash->content().begin() + 4),
              (Bytes{0x00, 0x00, 0x00, 0xFF}));
}

TEST_F(Flash_Model_Test, Spca2281ByteOutsideAFrameIsAFrameOfItsOwn) {
    auto p = chip_on("SPCA2281");
    run(*p, kAWren);
    // No 0x2025 write opens a frame here, yet command 0x04 still reaches the flash and takes back
    // the write enable.
    run(*p, {{0x2020, 0x80}, {0x2022, 0x04}});  // write disable
    EXPECT_FALSE(model->flash->write_enabled());
}

TEST_F(Flash_Model_Test, ChipWithoutPortKeepsThoseRegistersPlain) {
    auto p = chip_on("SPCA2620");
    model->flash->set_status(0x1C);
    run(*p, kBWren);
    run(*p, kBWrsr);
    EXPECT_EQ(model->flash->status(), 0x1C);
    // The scripts write 0x06, 0x01, 0x00 and 0x05 to this register. A plain register keeps just
    // the last one.
    EXPECT_EQ(model->isp_regs[0x2C24], 0x05);
}

TEST_F(Flash_Model_Test, IdAnswerControlRepliesToTheCommandAtIndex13) {
    // The returned chip object is dropped at once, since the test talks to the camera through its
    // own ExtUnit on the same descriptor.
    chip_on("SPCA2085", {{"flash", "W25X40CLSNIG"}});
    ExtUnit channel;
    channel.set_V4L2(fd, 4);
    // Selector 7 takes the table index and selector 8 the command stored there, so the index must
    // be sent first.
    uint8_t index = 13, command = 0x90;
    EXPECT_EQ(channel.put_Property(7, 1, &index), 0);
    EXPECT_EQ(channel.put_Property(8, 1, &command), 0);
    EXPECT_EQ(model->flash_cmd_table[13], 0x90);
    uint8_t answer[3] = {};
    EXPECT_EQ(channel.get_Property(0x17, 3, answer), 0);
    // Command 0x90 yields a two-byte answer that repeats, so a three-byte read ends with the first
    // byte again.
    EXPECT_EQ(Bytes(answer, answer + 3), (Bytes{0xEF, 0x12, 0xEF}));
    // Index 13 is the last one accepted; 14 is refused.
    index = 14;
    EXPECT_EQ(channel.put_Property(7, 1, &index), -1);
    // Selector 0x10 accepts a write but not a read, and the log records the read's error as
    // EBADRQC.
    EXPECT_EQ(channel.put_Property(0x10, 1, &command), 0);
    EXPECT_EQ(channel.get_Property(0x10, 1, &command), -1);
    EXPECT_EQ(xu().back().error, EBADRQC);
}

struct Frame_Case {
    const char* chip;
    nlohmann::json extra;
    uint16_t length;
};

class Frame_Control_Test : public Chip_Test,
                           public ::testing::WithParamInterface<zelkora_test::Family_Case<Frame_Case>> {};

TEST_P(Frame_Control_Test, FrameDataControlHasTheChipsLength) {
    nlohmann::json camera = GetParam()->extra;
    camera["chip"] = GetParam()->chip;
    vcam::Camera_Model& model = open_camera(camera);
    uint8_t unit = chips_test::unit_of(GetParam()->chip);
    ASSERT_NE(model.control(unit, 0x0F), nullptr);
    EXPECT_EQ(model.control(unit, 0x0F)->length, GetParam()->length);
    ExtUnit channel;
    channel.set_V4L2(fd, unit);
    // The answer is directed into the request's own u_rev field, so p_data must be set on this
    // very object; a copy would still point into the original.
    Windows_UVC_xu_control len = zelkora::xu_get_len(0x0F, unit, 0);
    len.p_data = reinterpret_cast<uint8_t*>(&len.u_rev);
    EXPECT_EQ(channel.EXT_UNIT_IO(&len), 0);
    EXPECT_EQ(len.u_rev, GetParam()->length);
}

// The last row repeats a chip whose length is 1024 and shows that frame_length in the camera
// settings overrides it.
const Frame_Case kFrameControlCases[] = {
    {"SPCA2620", {}, 1024},
    {"SPCA2650", {}, 1024},
    {"SPCA2281", {}, 4096},
    {"SPCA2085", {}, 1024},
    {"SPCA2092", {}, 1024},
    {"SPCA2282", {}, 1024},
    {"SPCA2650", {{"frame_length", 4096}}, 4096},
};

INSTANTIATE_TEST_SUITE_P(Families, Frame_Control_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kFrameControlCases)),
                         zelkora_test::family_case_name<Frame_Case>);

TEST_F(Flash_Model_Test, RestartBringsTheIdentificationBytesBack) {
    chip_on("SPCA2092");
    // Both bytes are wiped first, so the expected values can only come from boot.
    model->isp_regs[0x20FF] = 0x00;
    model->isp_regs[0x2051] = 0x00;
    model->boot();
    EXPECT_EQ(model->isp_regs[0x20FF], 0xC5);
    EXPECT_EQ(model->isp_regs[0x2051], 0x01);
}

TEST(Chip_Table, UnknownChipOrFlashNameIsRefused) {
    vcam::World::instance().reset();
    EXPECT_THROW(vcam::World::instance().add_camera({{"chip", "SPCA9999"}}), std::invalid_argument);
    vcam::World::instance().reset();
    EXPECT_THROW(vcam::World::instance().add_camera({{"flash", "NOPE"}}), std::invalid_argument);
    vcam::World::instance().reset();
    // NONE is a row of the table with unit 4, not an unknown name.
    EXPECT_EQ(vcam::find_chip_row("NONE")->unit, 4);
}

}  // namespace
