// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera's passageway firmware on its own: packets sent straight through a channel
// and what the camera answers and keeps.
#include "../passageways/Passageway_Fixture.h"
#include "zelkora_config.h"

namespace {

using passageways_test::Packet;
using passageways_test::packet;
using passageways_test::Passageway_Test;

class Passageway_Model_Test : public Passageway_Test {
protected:
    void SetUp() override {
        Passageway_Test::SetUp();
        open_camera("SPCA2650", {{"i2c_address", 0x21}});
        channel.set_V4L2(fd, 3);
    }
    // Sends a packet and reads the answer from the same selector. The 0xEE fill makes bytes the
    // camera did not write differ from zeros it did.
    Packet exchange(uint8_t selector, Packet sent) {
        EXPECT_EQ(channel.put_Property(selector, 64, sent.data()), 0);
        Packet answer(64, 0xEE);
        EXPECT_EQ(channel.get_Property(selector, 64, answer.data()), 0);
        return answer;
    }
    ExtUnit channel;
};

TEST_F(Passageway_Model_Test, I2cDeviceAnswersOnlyItsAddress) {
    EXPECT_EQ(exchange(1, packet({0x49, 0x22 << 1 | 1, 0x00, 2})), packet({0x4E, 0x22 << 1 | 1, 0x00, 2}));
    EXPECT_EQ(exchange(1, packet({0x49, 0x21 << 1, 0x05, 2, 0x12, 0x34})),
              packet({0x49, 0x21 << 1, 0x05, 2, 0x12, 0x34}));
    EXPECT_EQ(exchange(1, packet({0x49, 0x21 << 1 | 1, 0x04, 3})),
              packet({0x49, 0x21 << 1 | 1, 0x04, 3, 0x00, 0x12, 0x34}));
}

TEST_F(Passageway_Model_Test, CommandPacketWithoutItsBlockIsRefused) {
    const uint8_t header[2] = {ZELKORA_DORV_AP_HEADER_BYTES};
    EXPECT_EQ(exchange(5, packet({ZELKORA_DORV_AP_COMMAND_BYTE})), Packet(64, 0));
    EXPECT_EQ(state().command_blocks, 0);
    EXPECT_EQ(state().refused_commands, 1);
    Packet a(64, 0x01);
    a[0] = header[0];
    a[1] = header[1];
    exchange(5, a);  // the block alone is not answered yet
    // Flipping the lowest bit gives a byte that surely differs from the command, whatever the
    // configuration sets.
    Packet wrong = packet({static_cast<uint8_t>(ZELKORA_DORV_AP_COMMAND_BYTE ^ 0x01)});
    EXPECT_EQ(exchange(5, wrong), Packet(64, 0));
    EXPECT_EQ(state().command_blocks, 0);
}

// The base fixture is used because this camera needs its own debug items.
TEST_F(Passageway_Test, DebugItemCodeOneIsNotMistakenForACommandBlock) {
    open_camera("SPCA2650", {{"debug_items", {{{"code", 1}, {"text", "one"}}}}});
    ExtUnit channel;
    channel.set_V4L2(fd, 3);
    Packet request(64, 0x01), answer(64, 0xEE);
    channel.put_Property(5, 64, request.data());
    channel.get_Property(5, 64, answer.data());
    EXPECT_EQ(answer, passageways_test::text_packet("one"));
    EXPECT_EQ(state().refused_commands, 0);
}

}  // namespace
