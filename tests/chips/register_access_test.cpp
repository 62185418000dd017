// SPDX-License-Identifier: LicenseRef-zelkora
// Register access of every chip class: two request pairs on the class's unit, what a failed
// address latch does to reads and writes, and what the camera holds afterwards.
#include <cerrno>

#include "Chip_Fixture.h"

namespace {

using chips_test::Chip_Test;
using vcam::Event;
using zelkora_test::fail;

// Checks ISP and sensor register access for each chip family, both in the log of extension unit
// requests and in the registers the camera holds afterwards. An access is two pairs of requests:
// an address latch on selector 2 (ISP) or 4 (sensor), then the data on selector 3 or 5. Each pair
// is a GET_LEN followed by the transfer, so in a log of four the transfers sit at indexes 1 and 3.
// Later tests inject errors on a chosen selector and check that a failed latch neither changes a
// register nor delivers a value.
class Register_Access_Test : public Chip_Test, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        Chip_Test::SetUp();
        model = &open_camera({{"chip", GetParam()}});
        chip = chips_test::make_chip(GetParam(), new_holder());
        unit = chips_test::unit_of(GetParam());
    }
    // The chip is released before the base fixture takes down what it was built on, the reverse of
    // the order in SetUp.
    void TearDown() override {
        chip.reset();
        Chip_Test::TearDown();
    }
    // Compares only where a request went and its size. Payload and error are checked by the tests
    // themselves.
    void expect_request(const Event& e, uint8_t selector, uint8_t query, uint16_t size) {
        EXPECT_EQ(e.unit, unit);
        EXPECT_EQ(e.selector, selector);
        EXPECT_EQ(e.query, query);
        EXPECT_EQ(e.size, size);
    }
    vcam::Camera_Model* model = nullptr;
    chips_test::Chip_Ptr chip;
    uint8_t unit = 0;
};

// The request counts in the other tests rely on this: whatever the log holds came from the
// accesses and not from building the chip.
TEST_P(Register_Access_Test, ConstructionSendsNothing) { EXPECT_TRUE(xu().empty()); }

TEST_P(Register_Access_Test, ReadIspRegisterLatchesAddressThenReadsOneByte) {
    model->isp_regs[0x1234] = 0x5A;
    uint8_t value = 0;
    EXPECT_EQ(chip->Read_ISP_Register(0x1234, &value), 0);
    EXPECT_EQ(value, 0x5A);
    auto q = xu();
    ASSERT_EQ(q.size(), 4u);
    // GET_LEN has a two-byte answer even on selector 3, where the transfer that follows carries
    // one byte.
    expect_request(q[0], 2, UVC_GET_LEN, 2);
    expect_request(q[1], 2, UVC_SET_CUR, 2);
    // The address goes low byte first: 0x1234 is sent as 0x34, 0x12.
    EXPECT_EQ(q[1].data, (std::vector<uint8_t>{0x34, 0x12}));
    expect_request(q[2], 3, UVC_GET_LEN, 2);
    expect_request(q[3], 3, UVC_GET_CUR, 1);
    EXPECT_TRUE(world().log().pauses().empty());  // pairs add no pause
}

TEST_P(Register_Access_Test, WriteIspRegisterReachesTheRegister) {
    EXPECT_EQ(chip->Write_ISP_Register(0x2C26, 0xA7), 0);
    EXPECT_EQ(model->isp_regs[0x2C26], 0xA7);
    auto q = xu();
    ASSERT_EQ(q.size(), 4u);
    expect_request(q[1], 2, UVC_SET_CUR, 2);
    EXPECT_EQ(q[1].data, (std::vector<uint8_t>{0x26, 0x2C}));
    expect_request(q[3], 3, UVC_SET_CUR, 1);
    EXPECT_EQ(q[3].data, (std::vector<uint8_t>{0xA7}));
}

TEST_P(Register_Access_Test, SensorRegistersTravelAsSixteenBitLittleEndian) {
    EXPECT_EQ(chip->Write_Sensor_Register(0x3008, 0xBEEF), 0);
    EXPECT_EQ(model->sensor_regs[0x3008], 0xBEEF);
    model->sensor_regs[0x300A] = 0x5640;
    uint16_t value = 0;
    EXPECT_EQ(chip->Read_Sensor_Register(0x300A, &value), 0);
    EXPECT_EQ(value, 0x5640);
    auto q = xu();
    // The write fills entries 0 to 3 and the read entries 4 to 7, so the read's latch is at 5 and
    // its data at 7.
    ASSERT_EQ(q.size(), 8u);
    expect_request(q[1], 4, UVC_SET_CUR, 2);
    EXPECT_EQ(q[1].data, (std::vector<uint8_t>{0x08, 0x30}));
    expect_request(q[3], 5, UVC_SET_CUR, 2);
    EXPECT_EQ(q[3].data, (std::vector<uint8_t>{0xEF, 0xBE}));
    expect_request(q[5], 4, UVC_SET_CUR, 2);
    expect_request(q[7], 5, UVC_GET_CUR, 2);
}

TEST_P(Register_Access_Test, FailedAddressLatchStillSendsTheDataPair) {
    fail(EIO, unit, 2, UVC_SET_CUR);
    uint8_t value = 0;
    // The call fails because of the latch alone: the data pair after it goes out and succeeds, as
    // the last log entry shows.
    EXPECT_LT(chip->Read_ISP_Register(0x20FF, &value), 0);
    auto q = xu();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[1].error, EIO);
    expect_request(q[3], 3, UVC_GET_CUR, 1);
    EXPECT_EQ(q[3].error, 0);
}

TEST_P(Register_Access_Test, FailedDataTransferFailsTheWrite) {
    fail(EPIPE, unit, 3, UVC_SET_CUR);
    EXPECT_LT(chip->Write_ISP_Register(0x2501, 0x11), 0);
    EXPECT_NE(model->isp_regs[0x2501], 0x11);
    // The count stays at four, so a failed data transfer is not repeated.
    EXPECT_EQ(xu().size(), 4u);
}

// A write whose address latch failed sends no value: the camera still holds the address
// latched before, and the value would land there.
TEST_P(Register_Access_Test, FailedAddressLatchOfAWriteSendsNoValue) {
    model->isp_regs[0x2041] = 0x3C;
    model->sensor_regs[0x3008] = 0x1234;
    uint8_t byte = 0;
    uint16_t word = 0;
    // These reads leave 0x2041 and 0x3008 latched in the camera. A value sent after a failed latch
    // would overwrite 0x3C or 0x1234, which the checks at the end would catch.
    ASSERT_EQ(chip->Read_ISP_Register(0x2041, &byte), 0);
    ASSERT_EQ(chip->Read_Sensor_Register(0x3008, &word), 0);
    // Removes the requests of the two preparing reads, so the count below covers the writes alone.
    // The errors are injected after those reads because they need working latches.
    world().log().clear();
    fail(EIO, unit, 2, UVC_SET_CUR);
    fail(EIO, unit, 4, UVC_SET_CUR);

    EXPECT_LT(chip->Write_ISP_Register(0x2501, 0x11), 0);
    EXPECT_LT(chip->Write_Sensor_Register(0x300A, 0xBEEF), 0);

    auto q = xu();
    // Two requests for each write: entries 0 and 1 belong to the ISP write, 2 and 3 to the sensor
    // write.
    ASSERT_EQ(q.size(), 4u) << "GET_LEN and the failed latch of each write, nothing after them";
    EXPECT_EQ(q[1].error, EIO);
    EXPECT_EQ(q[3].error, EIO);
    // Selectors 3 and 5 carry data, so finding only 2 and 4 proves that no value was sent.
    for (const auto& e : q) EXPECT_TRUE(e.selector == 2 || e.selector == 4) << int(e.selector);
    EXPECT_EQ(model->isp_regs[0x2041], 0x3C);
    EXPECT_EQ(model->isp_regs[0x2501], 0x00);
    EXPECT_EQ(model->sensor_regs[0x3008], 0x1234);
    EXPECT_EQ(model->sensor_regs[0x300A], 0x0000);
}

// A read whose address latch failed answers another register; the caller's value stays.
TEST_P(Register_Access_Test, FailedAddressLatchOfAReadDeliversNoValue) {
    model->isp_regs[0x2041] = 0x3C;
    model->isp_regs[0x20FF] = 0xD2;
    model->sensor_regs[0x3008] = 0x1234;
    model->sensor_regs[0x300A] = 0x5678;
    uint8_t byte = 0;
    uint16_t word = 0;
    ASSERT_EQ(chip->Read_ISP_Register(0x2041, &byte), 0);
    ASSERT_EQ(chip->Read_Sensor_Register(0x3008, &word), 0);
    fail(EIO, unit, 2, UVC_SET_CUR);
    fail(EIO, unit, 4, UVC_SET_CUR);

    // The markers differ from both the latched registers (0x3C, 0x1234) and the requested ones
    // (0xD2, 0x5678), so a value delivered from either would show.
    byte = 0xEE;
    word = 0xEEEE;
    EXPECT_LT(chip->Read_ISP_Register(0x20FF, &byte), 0);
    EXPECT_LT(chip->Read_Sensor_Register(0x300A, &word), 0);

    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(word, 0xEEEE);
}

// The family name becomes the test name's suffix, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Chips, Register_Access_Test, ::testing::ValuesIn(zelkora_test::kChipFamilies),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
