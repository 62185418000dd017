// SPDX-License-Identifier: LicenseRef-zelkora
// The zelkora tool's expert passageways as a process: I2C, UART, debug report, command blocks.
#include <gtest/gtest.h>

#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// SET_CUR request code of the USB Video Class; the tests use it to pick writes out of the request
// log.
constexpr uint8_t kSetCur = 0x01;

nlohmann::json camera(const char* chip, const nlohmann::json& extra = nlohmann::json::object()) {
    return zelkora_test::scenario_json({zelkora_test::camera_json(chip, "/dev/video0", extra)});
}

// Unit and selector both differ between chips, so a packet sent to another chip's control fails
// the test.
struct Place {
    const char* chip;
    uint8_t unit, selector;  // where the chip's I2C passageway is
};

class I2c_Test : public Tool_Test, public testing::WithParamInterface<Place> {};

TEST_P(I2c_Test, WriteSendsThePacketOnTheChipsPassageway) {
    const Place& p = GetParam();
    Tool_Run r = run(scenario(camera(p.chip)), "i2c write 0x50 0x10 0x01 0xfe");
    ASSERT_EQ(r.status, 0) << r.err;
    // The packet is 'I', the 7-bit address shifted left by one (0x50 << 1 = 0xA0), the register,
    // the byte count, then the data. The rest of the 64 bytes must be zero, since the whole packet
    // is compared below.
    std::vector<uint8_t> packet(64, 0);
    packet[0] = 'I', packet[1] = 0xA0, packet[2] = 0x10, packet[3] = 2, packet[4] = 0x01, packet[5] = 0xFE;
    std::vector<vcam::Event> sent;
    for (const auto& e : request_log())
        if (e.query == kSetCur && e.size == 64) sent.push_back(e);
    // ASSERT rather than EXPECT, because sent[0] is read next. A count of one also rules out a
    // packet sent twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].unit, p.unit);
    EXPECT_EQ(sent[0].selector, p.selector);
    EXPECT_EQ(sent[0].data, packet);
}

TEST_P(I2c_Test, ReadShowsTheDevicesRegisters) {
    const Place& p = GetParam();
    // The keys are hexadecimal without a prefix: reading 3 bytes from 0x20 covers "20" to "22" and
    // gives 0x12, 0x34, 0x56, printed as "123456".
    std::string s = scenario(camera(p.chip, {{"i2c_registers", {{"20", 0x12}, {"21", 0x34}, {"22", 0x56}}}}));
    Tool_Run r = run(s, "--json i2c read 0x50 0x20 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json()["data"], "123456");
    EXPECT_EQ(r.json()["device"], "0x50");
    EXPECT_EQ(r.json()["address"], "0x20");
    // Same camera, another address: a device that does not answer is a failure at run time, exit
    // 1, not a usage error.
    Tool_Run none = run(s, "i2c read 0x51 0x20 3");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("I2C read of device 0x51: no device answers at that address"), std::string::npos)
        << none.err;
}

INSTANTIATE_TEST_SUITE_P(Chips, I2c_Test,
                         testing::Values(Place{"SPCA2620", 3, 3}, Place{"SPCA2650", 3, 1},
                                         Place{"SPCA2281", 4, 1}, Place{"SPCA2085", 3, 1}),
                         [](const testing::TestParamInfo<Place>& info) {
                             return std::string(info.param.chip);
                         });

TEST_F(Tool_Test, UartAndDebugReportShowTheCamerasAnswers) {
    std::string s = scenario(
        camera("SPCA2650", {{"uart_answer", "pong"},
                            {"debug_items", {{{"code", 3}, {"text", "temperature"}, {"val", {25, 26}}}}}}));
    Tool_Run uart = run(s, "uart hello");
    ASSERT_EQ(uart.status, 0) << uart.err;
    EXPECT_EQ(uart.out, "pong\n");
    Tool_Run debug = run(s, "--json debug");
    ASSERT_EQ(debug.status, 0) << debug.err;
    // The values are printed in decimal, padded to eight digits: 25 becomes 00000025, where
    // hexadecimal would give 00000019.
    EXPECT_EQ(debug.json()["report"], "Output:temperature\t00000025\t00000026\r\n");
}

TEST_F(Tool_Test, CommandBlockIsAcknowledgedOnlyWithTheFirmwaresHeader) {
    // Block A as the capture side sends it: "CALIB-READ", zeros, 0x01.
    const std::vector<uint8_t> block_a = {0x43, 0x41, 0x4C, 0x49, 0x42, 0x2D, 0x52, 0x45,
                                          0x41, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    Tool_Run r = run(scenario(camera("SPCA2650")), "--json command a");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json()["acknowledged"], true);
    bool seen = false;
    // The 16-byte block sits at offset 2 of the 64-byte write, so bytes 2 to 17 are compared. The
    // size is tested first, which keeps the slice off shorter requests.
    for (const auto& e : request_log())
        if (e.query == kSetCur && e.size == 64 &&
            std::vector<uint8_t>(e.data.begin() + 2, e.data.begin() + 18) == block_a)
            seen = true;
    EXPECT_TRUE(seen);
    // A firmware that expects another header answers zeros: no acknowledgement, exit 1.
    Tool_Run refused = run(scenario(camera("SPCA2650", {{"dorv_ap_header", {1, 2}}})), "command b");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not acknowledged"), std::string::npos) << refused.err;
    // Two bytes are neither a named block nor a full one of 16, so this is a usage error.
    EXPECT_EQ(run(scenario(camera("SPCA2650")), "command 0102").status, 2);
}

}  // namespace

namespace {

TEST_F(Tool_Test, RawRequestsReachTheUnitAndSelectorAsGiven) {
    std::string s = scenario(camera("SPCA2650"));
    // Data bytes are hexadecimal even without a prefix: "10 23" goes out as 0x10 0x23.
    Tool_Run set = run(s, "xu set 4 0x02 10 23");
    ASSERT_EQ(set.status, 0) << set.err;
    std::vector<vcam::Event> log = request_log();
    ASSERT_FALSE(log.empty());
    // The raw write must be the last request of the run; a request sent after it would fail these
    // checks.
    EXPECT_EQ(log.back().unit, 4);
    EXPECT_EQ(log.back().selector, 2);
    EXPECT_EQ(log.back().query, kSetCur);
    EXPECT_EQ(log.back().data, (std::vector<uint8_t>{0x10, 0x23}));
    // The register data control is one byte long: the driver refuses two.
    Tool_Run wrong = run(s, "xu get 4 3 2");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("GET_CUR on unit 4 selector 0x03: failed with status"), std::string::npos)
        << wrong.err;
    Tool_Run ok = run(s, "--json xu get 4 3 1");
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.json()["length"], 1);
    // Usage errors, exit 2: unit 5, length zero, no data, and "100", which as hexadecimal is 0x100
    // and exceeds a byte.
    for (const char* args : {"xu get 5 3 1", "xu get 4 3 0", "xu set 4 2", "xu set 4 2 100"})
        EXPECT_EQ(run(s, args).status, 2) << args;
}

}  // namespace
