// SPDX-License-Identifier: LicenseRef-zelkora
// The extension-unit transport against the emulated uvcvideo driver.
#include "Extension_Unit/ext_unit.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <cerrno>

#include "Faults.h"
#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

// Checks how ExtUnit turns control requests into driver queries, by comparing the recorded
// queries, the logged pauses and the text on stderr with expected values. Each test starts with
// one emulated SPCA2650, an open descriptor and an empty log. channel and unit4 share that
// descriptor and differ only in the unit they are bound to. Faults have to be injected before the
// call they are meant for.
class Ext_Unit_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"chip", "SPCA2650"}});
        fd = open_node("/dev/video0");
        ASSERT_GE(fd, 0);
        channel.set_V4L2(fd, 3);
        unit4.set_V4L2(fd, 4);
        // Cleared last, so that nothing logged while opening and binding is counted by tests that
        // expect an exact number of queries or pauses.
        world().log().clear();
    }
    void TearDown() override {
        // googletest runs TearDown even after the ASSERT in SetUp has failed, so fd may still be
        // -1 here; close then just returns an error.
        close(fd);
        Vcam_Test::TearDown();
    }
    int fd = -1;
    ExtUnit channel;  // bound to unit 3, where this camera has no controls
    ExtUnit unit4;
};

TEST_F(Ext_Unit_Test, SingleRequestGoesToTheUnitOfItsDescriptorAfterOneMillisecond) {
    uint16_t address = 0x1234;
    Windows_UVC_xu_control request = zelkora::xu_set_cur(2, 4, 2);
    request.p_data = reinterpret_cast<uint8_t*>(&address);
    EXPECT_EQ(channel.EXT_UNIT_IO(&request), 0);  // channel is bound to unit 3, descriptor says 4
    auto queries = xu();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].unit, 4);
    EXPECT_EQ(queries[0].selector, 2);
    EXPECT_EQ(queries[0].query, UVC_SET_CUR);
    // On a little-endian host 0x1234 lies in memory as 0x34, 0x12, and the driver must receive the
    // bytes in that order.
    EXPECT_EQ(queries[0].data, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(world().log().pauses(), (std::vector<uint64_t>{1000000}));
}

TEST_F(Ext_Unit_Test, PairAnswersLengthIntoReservedWordWithoutPause) {
    uint8_t value = 0;
    Windows_XU_control_unit pair{zelkora::xu_get_len(3, 4, 1), zelkora::xu_get_cur(3, 4, 1)};
    pair.cur.p_data = &value;
    // The low half starts at zero, so the 1 found there afterwards must come from the length
    // query; the mask keeps the upper half out of the check.
    pair.get_len.u_rev = 0xABCD0000;
    EXPECT_EQ(channel.EXT_UNIT_IO(&pair), 0);
    EXPECT_EQ(pair.get_len.u_rev & 0xFFFF, 1u);
    EXPECT_EQ(xu().size(), 2u);
    EXPECT_TRUE(world().log().pauses().empty());
}

// failures is the number of injected errors, expected_calls the number of queries including the
// first. Five EAGAIN errors use up one call and four retries and end in -1 with the message; after
// four EINTR errors the fifth call succeeds. EIO and EPIPE end after a single call, without a
// message.
struct Retry_Case {
    const char* name;
    int error;
    int failures;
    int expected_calls;
    bool message;
    int result;
};

void PrintTo(const Retry_Case& c, std::ostream* os) { *os << c.name; }

class Ext_Unit_Retry_Test : public Ext_Unit_Test, public ::testing::WithParamInterface<Retry_Case> {};

TEST_P(Ext_Unit_Retry_Test, RetriesAndGivesUp) {
    const Retry_Case& c = GetParam();
    zelkora_test::fail(c.error, zelkora_test::kAny, zelkora_test::kAny, zelkora_test::kAny, c.failures);
    uint8_t value = 0;
    testing::internal::CaptureStderr();
    int32_t result = unit4.get_Property(3, 1, &value);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(static_cast<int>(xu().size()), c.expected_calls);
    if (c.message) {
        // The request number has its top bit set, so as an int it appears in the message as a
        // negative decimal.
        EXPECT_EQ(err, "V4L2_CORE: ioctl (" + std::to_string(static_cast<int>(UVCIOC_CTRL_QUERY)) +
                           ") retried 4 times - giving up: " + strerror(c.error) + ")\n");
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ext_Unit_Retry_Test,
                         ::testing::Values(Retry_Case{"EagainFiveTimes", EAGAIN, 5, 5, true, -1},
                                           Retry_Case{"EintrFourTimesThenSuccess", EINTR, 4, 5, false, 0},
                                           Retry_Case{"EtimedoutOnce", ETIMEDOUT, 1, 2, false, 0},
                                           Retry_Case{"EioAtOnce", EIO, 1, 1, false, -1},
                                           Retry_Case{"EpipeAfterThreeRetries", EPIPE, 1, 1, false, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ext_Unit_Test, FourthAttemptFailingWithOtherErrorPrintsGiveUp) {
    // Three EAGAIN errors use up the first three calls and the fourth meets EIO. EIO on a first
    // call is silent, but here the give-up message appears and names the last error, not EAGAIN.
    zelkora_test::fail(EAGAIN, zelkora_test::kAny, zelkora_test::kAny, zelkora_test::kAny, 3);
    zelkora_test::fail(EIO);
    uint8_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(unit4.get_Property(3, 1, &value), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(xu().size(), 4u);
    EXPECT_NE(err.find("giving up: Input/output error)"), std::string::npos);
}

TEST_F(Ext_Unit_Test, ClosedDescriptorFailsOnceWithoutMessage) {
    ExtUnit closed;
    int spare = open_node("/dev/video0");
    close(spare);
    closed.set_V4L2(spare, 4);
    uint8_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(closed.get_Property(3, 1, &value), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Ext_Unit_Test, PairWhoseLengthQueryFailsStillSendsCur) {
    // Limited to the length query of selector 2, so the SET_CUR of the same pair gets through. A
    // negative result for a pair therefore doesn't mean that nothing was written.
    zelkora_test::fail(EIO, zelkora_test::kAny, 2, UVC_GET_LEN);
    uint16_t address = 0x20FF;
    Windows_XU_control_unit pair{zelkora::xu_get_len(2, 4, 2), zelkora::xu_set_cur(2, 4, 2)};
    pair.cur.p_data = reinterpret_cast<uint8_t*>(&address);
    EXPECT_LT(channel.EXT_UNIT_IO(&pair), 0);
    auto queries = xu();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].query, UVC_SET_CUR);
    EXPECT_EQ(queries[1].error, 0);
}

TEST_F(Ext_Unit_Test, DriverRefusesWrongSizesUnknownControlsAndBadPointers) {
    uint8_t value[4] = {};
    EXPECT_EQ(unit4.get_Property(3, 2, value), -1);  // control 3 is one byte long
    // back() is the newest query, so each errno has to be checked before the next request is sent.
    EXPECT_EQ(xu().back().error, ENOBUFS);
    EXPECT_EQ(channel.get_Property(3, 1, value), -1);  // no unit 3 on this camera
    EXPECT_EQ(xu().back().error, ENOENT);
    EXPECT_EQ(unit4.get_Property(0x3F, 1, value), -1);
    EXPECT_EQ(xu().back().error, ENOENT);
    EXPECT_EQ(unit4.get_Property(3, 1, nullptr), -1);
    EXPECT_EQ(xu().back().error, EFAULT);
}

}  // namespace
