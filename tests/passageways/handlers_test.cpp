// SPDX-License-Identifier: LicenseRef-zelkora
// The transfer handlers: I2C, UART, the text exchange, the raw customer packet and the
// application command channel — what they send, wait, read back and return.
#include <cerrno>

#include "Passageway_Fixture.h"
#include "zelkora_config.h"

namespace {

using passageways_test::kMs;
using passageways_test::Log_Capture;
using passageways_test::Packet;
using passageways_test::packet;
using passageways_test::Passageway_Test;
using passageways_test::text_packet;
using zelkora_test::fail;

// The header, acknowledgement and block bytes come from the configuration macros, so the expected
// packets below follow a changed configuration without edits here.
const uint8_t kHeader[2] = {ZELKORA_DORV_AP_HEADER_BYTES};
const uint8_t kAck[2] = {ZELKORA_DORV_AP_ACK_BYTES};
const uint8_t kBlockA[16] = {ZELKORA_COMMAND_BLOCK_A_BYTES};

// Checks one logged transfer against its unit, selector and query; the length must be 64 bytes
// whatever the caller's buffer holds. The payload is compared only when data is given. For a get,
// the event carries the bytes that came back, not bytes that were sent.
void expect_request(const vcam::Event& e, int unit, int selector, int query, const Packet* data = nullptr) {
    EXPECT_EQ(e.unit, unit);
    EXPECT_EQ(e.selector, selector);
    EXPECT_EQ(e.query, query);
    EXPECT_EQ(e.size, 64);
    if (data != nullptr) {
        EXPECT_EQ(e.data, *data);
    }
}

// --- I2C -------------------------------------------------------------------------------------

TEST_F(Passageway_Test, I2cWriteSendsThePacketOnceAndReadsNothing) {
    open_camera("SPCA2650");
    // Byte 1 is the device address shifted left, 0x50 << 1 = 0xA0, with bit 0 clear for a write.
    // Then come the first register, the count and the data bytes.
    Packet request = packet({0x49, 0x50 << 1, 0x10, 3, 0xAA, 0xBB, 0xCC});
    Packet data = request;
    EXPECT_EQ(run(F_I2C_W_id, data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 1u);
    expect_request(q[0], 3, 1, UVC_SET_CUR, &request);
    // One transfer costs one pause of 1 ms; a second entry here would mean an extra transfer or an
    // added wait.
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs}));
    EXPECT_EQ(data, request);
    // The register number advances with each data byte: a count of 3 from 0x10 fills 0x10, 0x11
    // and 0x12.
    EXPECT_EQ(state().i2c_registers[0x10], 0xAA);
    EXPECT_EQ(state().i2c_registers[0x11], 0xBB);
    EXPECT_EQ(state().i2c_registers[0x12], 0xCC);
}

TEST_F(Passageway_Test, I2cReadWaitsFiftyMillisecondsAndReplacesTheRequestByTheAnswer) {
    // Three registers are seeded but only two are asked for, so 0x33 in register 0x22 must not
    // show up in the answer. The keys are read as hexadecimal: "20" is register 0x20.
    open_camera("SPCA2281", {{"i2c_registers", {{"20", 0x11}, {"21", 0x22}, {"22", 0x33}}}});
    // The shift binds before the or, so the address byte is 0xA0 | 1 = 0xA1; bit 0 set marks a
    // read.
    Packet request = packet({0x49, 0x50 << 1 | 1, 0x20, 2});
    Packet data = request;
    EXPECT_EQ(run(F_I2C_R_id, data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 2u);
    // The I2C unit depends on the chip: 4 on this one, 3 on the SPCA2650 above, with selector 1 on
    // both.
    expect_request(q[0], 4, 1, UVC_SET_CUR, &request);
    expect_request(q[1], 4, 1, UVC_GET_CUR);
    // Each transfer has its 1 ms pause, and the 50 ms wait stands between the set and the get.
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs, 50 * kMs, 1 * kMs}));
    // The answer keeps the four request bytes and puts the register values from byte 4 on, the
    // place where a write carries its data.
    EXPECT_EQ(data, packet({0x49, 0x50 << 1 | 1, 0x20, 2, 0x11, 0x22}));
}

// A transfer the driver refused makes the I2C and customer-packet functions answer null
// instead of done; the caller's bytes stay what the failed get left there.
struct Refused_Transfer {
    const char* name;
    E_Customer_Fun_id id;
    // Selector comes before unit in this struct, while fail and expect_request take the unit
    // first. In the rows below, 1, 3 therefore means selector 1 on unit 3; swapping them would arm
    // the fault for a transfer that does not happen.
    int selector;
    int unit;
    int query;
    Packet data;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const Refused_Transfer& c, std::ostream* os) { *os << c.name; }

class Refused_Transfer_Test : public Passageway_Test,
                              public ::testing::WithParamInterface<Refused_Transfer> {};

TEST_P(Refused_Transfer_Test, ReportsFailure) {
    const Refused_Transfer& c = GetParam();
    open_camera("SPCA2650");
    // The fault is set after the camera is open, so it can strike only the transfers that run
    // makes.
    fail(EPIPE, c.unit, c.selector, c.query);
    Packet data = c.data;
    EXPECT_EQ(run(c.id, data), nullptr);
    // The request must survive a refused get as well as a refused set; the UART functions below
    // differ, as they clear the buffer.
    EXPECT_EQ(data, c.data);
}

// The two customer set cases differ in byte 1: with 0x00 the set is the only transfer, with 0x01 a
// get would follow. Both must report the refused set, so a later get cannot hide it.
INSTANTIATE_TEST_SUITE_P(
    Handlers, Refused_Transfer_Test,
    ::testing::Values(
        Refused_Transfer{"I2cReadGet", F_I2C_R_id, 1, 3, UVC_GET_CUR, packet({0x49, 0x50 << 1 | 1, 0x00, 4})},
        Refused_Transfer{"I2cReadSet", F_I2C_R_id, 1, 3, UVC_SET_CUR, packet({0x49, 0x50 << 1 | 1, 0x00, 4})},
        Refused_Transfer{"I2cWrite", F_I2C_W_id, 1, 3, UVC_SET_CUR, packet({0x49, 0x50 << 1, 0x10, 1, 0x5A})},
        Refused_Transfer{"CustomerSetOnly", F_KROV_CUSTOMER, 28, 4, UVC_SET_CUR, packet({0x07, 0x00, 0x33})},
        Refused_Transfer{"CustomerSet", F_KROV_CUSTOMER, 28, 4, UVC_SET_CUR, packet({0x07, 0x01, 0x33})},
        Refused_Transfer{"CustomerGet", F_KROV_CUSTOMER, 28, 4, UVC_GET_CUR, packet({0x07, 0x01, 0x33})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- UART --------------------------------------------------------------------------------------

class Uart_Test : public Passageway_Test, public ::testing::WithParamInterface<E_Customer_Fun_id> {};

TEST_P(Uart_Test, SendsThenReadsTheAnswerBackIntoTheBuffer) {
    open_camera("SPCA2085", {{"uart_answer", "OK 42"}});
    Packet request = text_packet("AT+GAIN=3");
    Packet data = request;
    EXPECT_EQ(run(GetParam(), data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 2u);
    expect_request(q[0], 3, 1, UVC_SET_CUR, &request);
    expect_request(q[1], 3, 1, UVC_GET_CUR);
    EXPECT_EQ(data, text_packet("OK 42"));
    EXPECT_EQ(state().last_uart_packet, request);
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs, 1 * kMs}));
}

TEST_P(Uart_Test, FailedReadLeavesZerosNotTheRequest) {
    open_camera("SPCA2650", {{"uart_answer", "OK"}});
    // Only the get is refused; the set still goes out.
    fail(EIO, 3, 1, UVC_GET_CUR);
    Packet data = text_packet("AT+GAIN=3");
    EXPECT_EQ(run(GetParam(), data), nullptr);
    // All 64 bytes are zero, so a caller sees an empty text and cannot mistake its own command for
    // an answer.
    EXPECT_EQ(data, Packet(64, 0));
}

TEST_P(Uart_Test, RefusedRequestIsNoExchange) {
    open_camera("SPCA2650", {{"uart_answer", "OK"}});
    fail(EIO, 3, 1, UVC_SET_CUR);
    Packet data = text_packet("AT+GAIN=3");
    EXPECT_EQ(run(GetParam(), data), nullptr);
}

// Both ids run the same tests with the same expectations: the write id also reads, and the read id
// also sends.
INSTANTIATE_TEST_SUITE_P(Both, Uart_Test, ::testing::Values(F_UART_W_id, F_UART_R_id),
                         [](const auto& info) { return info.param == F_UART_W_id ? "UartW" : "UartR"; });

TEST_F(Passageway_Test, CommunicationLogsTheAnswerAsText) {
    open_camera("SPCA2620", {{"uart_answer", "fw 1.2.3"}});
    Log_Capture log;
    Packet data = text_packet("version?");
    EXPECT_EQ(run(F_WEX_UART, data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 2u);
    expect_request(q[0], 3, 2, UVC_SET_CUR);
    expect_request(q[1], 3, 2, UVC_GET_CUR);
    EXPECT_EQ(data, text_packet("fw 1.2.3"));
    EXPECT_EQ(log.text(), "\n\n User_fuction_run1 PRINT fw 1.2.3\n");
}

TEST_F(Passageway_Test, CommunicationLogsAtMostTheBuffersLength) {
    open_camera("SPCA2650");  // the loopback answers the 64 bytes sent: no terminating zero
    Log_Capture log;
    // The buffer is full of 'A' with no zero byte, so printing it as an unbounded C string would
    // run past its end. The expected text stops at exactly 64 characters.
    Packet data(64, 'A');
    run(F_WEX_UART, data);
    EXPECT_EQ(log.text(), "\n\n User_fuction_run1 PRINT " + std::string(64, 'A') + "\n");
}

TEST_F(Passageway_Test, CommunicationWithoutLogStillExchanges) {
    open_camera("SPCA2650", {{"uart_answer", "pong"}});
    Packet data = text_packet("ping");
    EXPECT_EQ(run(F_WEX_UART, data), done());
    EXPECT_EQ(data, text_packet("pong"));
}

// --- KROV_CUSTOMER -----------------------------------------------------------------------------

class Customer_Test : public Passageway_Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(Customer_Test, WithGetSendsWaitsAndReadsTheAnswer) {
    open_camera(GetParam());
    // Byte 1 is the get flag: non-zero asks for the answer to be read back after the set.
    Packet request = packet({0x07, 0x01, 0x10, 0x20, 0xF0});
    Packet data = request;
    EXPECT_EQ(run(F_KROV_CUSTOMER, data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 2u);
    expect_request(q[0], 4, 28, UVC_SET_CUR, &request);
    expect_request(q[1], 4, 28, UVC_GET_CUR);
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs, 50 * kMs, 1 * kMs}));
    // The zero padding of the request comes back as 0xFF too, hence the fill. Byte 0 returns with
    // bit 7 set (0x07 becomes 0x87), byte 1 returns unchanged, and the data is inverted from byte
    // 2 on, such as 0x10 to 0xEF.
    Packet answer(64, 0xFF);  // the firmware inverts the data bytes
    answer[0] = 0x87;
    answer[1] = 0x01;
    answer[2] = 0xEF;
    answer[3] = 0xDF;
    answer[4] = 0x0F;
    EXPECT_EQ(data, answer);
}

TEST_P(Customer_Test, WithoutGetSendsOnceAndLeavesTheBuffer) {
    open_camera(GetParam());
    Packet request = packet({0x07, 0x00, 0x10, 0x20});
    Packet data = request;
    EXPECT_EQ(run(F_KROV_CUSTOMER, data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 1u);
    expect_request(q[0], 4, 28, UVC_SET_CUR, &request);
    // With the flag at zero the handler ends after the set, so neither the 50 ms wait nor a second
    // pause occurs.
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs}));
    EXPECT_EQ(data, request);
    EXPECT_EQ(state().last_customer_packet, request);
    EXPECT_EQ(state().customer_packets, 1);
}

TEST_P(Customer_Test, AnyNonZeroGetFlagReads) {
    open_camera(GetParam());
    // 0x80 has bit 0 clear, so a handler that compared the flag with 1 or tested only its lowest
    // bit would skip the read.
    Packet data = packet({0x01, 0x80});
    run(F_KROV_CUSTOMER, data);
    EXPECT_EQ(xu().size(), 2u);
    EXPECT_EQ(data[0], 0x81);
}

// Unit 4 and selector 28 hold for all three chips, although their I2C units are not all the same.
INSTANTIATE_TEST_SUITE_P(Chips, Customer_Test, ::testing::Values("SPCA2650", "SPCA2282", "SPCA2281"),
                         [](const auto& info) { return std::string(info.param); });

// --- DORV_AP -----------------------------------------------------------------------------------

Packet packet_a(const uint8_t* block) {
    // The header takes bytes 0 and 1 and the block bytes 2 to 17; bytes 18 to 63 keep the 0x01
    // fill. The block must have 16 readable bytes, as no length is passed.
    Packet p(64, 0x01);
    p[0] = kHeader[0];
    p[1] = kHeader[1];
    std::copy(block, block + 16, p.begin() + 2);
    return p;
}

// The second packet carries only the first header byte; the rest is zero, not the 0x01 fill of the
// first packet.
Packet packet_b() { return packet({kHeader[0]}); }

struct Channel_Case {
    const char* chip;
    int unit;
    int selector;
};

class Command_Channel_Test : public Passageway_Test,
                             public ::testing::WithParamInterface<zelkora_test::Family_Case<Channel_Case>> {};

TEST_P(Command_Channel_Test, SendsBlockAndCommandThenReadsTheAcknowledgement) {
    const Channel_Case& c = *GetParam();
    open_camera(c.chip);
    // The caller hands over 16 bytes while each transfer is 64 long, so the handler has to build
    // its packets in memory of its own.
    Packet data(kBlockA, kBlockA + 16);
    EXPECT_EQ(run(F_DORV_AP, data), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 3u);
    Packet a = packet_a(kBlockA), b = packet_b();
    expect_request(q[0], c.unit, c.selector, UVC_SET_CUR, &a);
    expect_request(q[1], c.unit, c.selector, UVC_SET_CUR, &b);
    expect_request(q[2], c.unit, c.selector, UVC_GET_CUR);
    // The acknowledgement is the first two bytes of the answer; the done result depends on both.
    EXPECT_EQ(q[2].data[0], kAck[0]);
    EXPECT_EQ(q[2].data[1], kAck[1]);
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1 * kMs, 1 * kMs, 1 * kMs}));
    EXPECT_EQ(state().command_blocks, 1);
    EXPECT_TRUE(std::equal(kBlockA, kBlockA + 16, state().last_command_block.begin()));
    EXPECT_EQ(data, Packet(kBlockA, kBlockA + 16));  // the caller's block is not touched
}

// The channel's address differs by chip, and on the SPCA2281 it is unit 4, selector 1, the same
// pair its I2C functions use.
const Channel_Case kCommandChannelCases[] = {
    {"SPCA2620", 3, 3}, {"SPCA2650", 3, 5}, {"SPCA2282", 3, 5},
    {"SPCA2281", 4, 1}, {"SPCA2085", 3, 3}, {"SPCA2092", 3, 3},
};

INSTANTIATE_TEST_SUITE_P(Families, Command_Channel_Test,
                         ::testing::ValuesIn(zelkora_test::cases_over_families(kCommandChannelCases)),
                         zelkora_test::family_case_name<Channel_Case>);

TEST_F(Passageway_Test, CommandChannelWithLengthZeroStillSendsTheSixteenBytes) {
    open_camera("SPCA2650");
    uint8_t block[16];
    // The bytes run from 0xC0 to 0xCF, all different, so a shifted or shortened copy would be
    // noticed.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(0xC0 + i);
    // The handler is called directly to pass a length of 0 with a real buffer: the function takes
    // 16 bytes whatever length it is told.
    EXPECT_EQ(chip->KROV_Customer_Protocol(F_DORV_AP, block, 0), done());
    auto q = xu();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].data, packet_a(block));
    EXPECT_TRUE(std::equal(block, block + 16, state().last_command_block.begin()));
}

TEST_F(Passageway_Test, CommandChannelReportsAFirmwareThatDoesNotAcknowledge) {
    // This firmware expects another header: it refuses the packet and answers no acknowledgement.
    open_camera("SPCA2650", {{"dorv_ap_header", {static_cast<uint8_t>(kHeader[0] ^ 0xFF), kHeader[1]}}});
    // Inverting all bits of the first header byte makes the mismatch certain for any configured
    // value.
    Packet data(kBlockA, kBlockA + 16);
    EXPECT_EQ(run(F_DORV_AP, data), nullptr);
    // A refused block does not cut the sequence short: both sets and the get still go out, and the
    // result is judged from the answer alone.
    EXPECT_EQ(xu().size(), 3u);
    EXPECT_EQ(state().command_blocks, 0);
    EXPECT_GE(state().refused_commands, 1);
}

TEST_F(Passageway_Test, CommandChannelTakesOnlyBothAcknowledgementBytes) {
    // The first byte matches and the second differs in one bit, so checking only the first would
    // wrongly report success.
    open_camera("SPCA2650", {{"dorv_ap_ack", {kAck[0], static_cast<uint8_t>(kAck[1] ^ 0x01)}}});
    Packet data(kBlockA, kBlockA + 16);
    EXPECT_EQ(run(F_DORV_AP, data), nullptr);
    EXPECT_EQ(state().command_blocks, 1);  // the camera took it; the answer is not ours
}

TEST_F(Passageway_Test, CommandChannelWhoseAnswerIsLostReportsNoAcknowledgement) {
    open_camera("SPCA2281");
    fail(EPIPE, 4, 1, UVC_GET_CUR);
    Packet data(kBlockA, kBlockA + 16);
    EXPECT_EQ(run(F_DORV_AP, data), nullptr);
    // The refused get is logged as well, which makes three transfers although no answer arrived.
    EXPECT_EQ(xu().size(), 3u);
}

// --- No buffer ---------------------------------------------------------------------------------

class No_Buffer_Test : public Passageway_Test, public ::testing::WithParamInterface<E_Customer_Fun_id> {};

TEST_P(No_Buffer_Test, SendsNothingAndReturnsNull) {
    open_camera("SPCA2650");
    // The length is 64 on purpose: the null pointer alone must stop the call before any transfer.
    EXPECT_EQ(chip->KROV_Customer_Protocol(GetParam(), nullptr, 64), nullptr);
    EXPECT_TRUE(xu().empty());
}

INSTANTIATE_TEST_SUITE_P(Functions, No_Buffer_Test,
                         ::testing::Values(F_I2C_W_id, F_I2C_R_id, F_UART_W_id, F_UART_R_id, F_WEX_UART,
                                           F_KROV_CUSTOMER, F_DORV_AP));

}  // namespace
