// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's requests: extension units answered by the camera model (what the
// camera holds afterwards), error codes after a stall, probe and commit, standard requests.
#include "Uvc_Device.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "Control_Requests.h"
#include "Gadget_Camera_Model.h"
#include "model/Camera_Model.h"

namespace {

using namespace zelkora_gadget;

using gadget_test::kClassIn;
using gadget_test::kClassOut;
// A request to an extension unit.
constexpr auto xu = gadget_test::control_request;

// Builds a probe or commit request to the streaming interface. The selector belongs in the high
// byte of the value, so selector 1 becomes 0x0100 and 2 becomes 0x0200; the length is the full
// probe block in both directions.
Setup_Packet streaming(uint8_t request_type, uint8_t request, uint8_t selector) {
    Setup_Packet s;
    s.request_type = request_type;
    s.request = request;
    s.value = static_cast<uint16_t>(selector << 8);
    s.index = kStreamingInterface;
    s.length = kProbeLength;
    return s;
}

// Gives each test a fresh camera model and a device working on it. Requests go in through the
// device, and the tests then look at the model for their effect. The device uses the model it was
// built on, so model is declared first and destroyed last.
class Gadget_Requests : public testing::Test {
protected:
    void SetUp() override {
        model = make_camera_model({{"chip", "SPCA2650"}});
        device = std::make_unique<Uvc_Device>(*model);
    }
    Reply ask(const Setup_Packet& s, std::vector<uint8_t> out = {}) { return device->request(s, out); }
    // Reads the code the device keeps for the latest outcome. Call it straight after the request
    // under test, because the next request can replace the code. 0xEE marks an answer without
    // data, so that case is not mistaken for a real code.
    uint8_t error_code() {
        Setup_Packet s = xu(kClassIn, kGetCur, 0, 0x02, 1);  // VC_REQUEST_ERROR_CODE_CONTROL
        Reply r = ask(s);
        EXPECT_FALSE(r.stall);
        return r.data.empty() ? 0xEE : r.data[0];
    }
    std::unique_ptr<vcam::Camera_Model> model;
    std::unique_ptr<Uvc_Device> device;
};

// A register access takes two requests: selector 2 latches the address, low byte first, and
// selector 3 moves the value. The read at the end sends no address again, so it also shows that
// the latch survives a write.
TEST_F(Gadget_Requests, IspRegisterWriteThroughUnit4ReachesTheModel) {
    EXPECT_FALSE(ask(xu(kClassOut, kSetCur, 4, 2, 2), {0x34, 0x12}).stall);  // latch 0x1234
    EXPECT_FALSE(ask(xu(kClassOut, kSetCur, 4, 3, 1), {0x5A}).stall);
    EXPECT_EQ(model->isp_regs[0x1234], 0x5A);
    Reply r = ask(xu(kClassIn, kGetCur, 4, 3, 1));
    ASSERT_FALSE(r.stall);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0x5A}));
    EXPECT_EQ(error_code(), kNoError);
}

TEST_F(Gadget_Requests, LengthAndInfoFollowTheModelsControl) {
    vcam::Xu_Control* frame_data = model->control(4, 0x0F);
    ASSERT_NE(frame_data, nullptr);
    Reply len = ask(xu(kClassIn, kGetLen, 4, 0x0F, 2));
    ASSERT_EQ(len.data.size(), 2u);
    // The length comes back as two bytes, low byte first: 0x0B 0x00 would mean 11.
    EXPECT_EQ(len.data[0] | len.data[1] << 8, frame_data->length);
    Reply info = ask(xu(kClassIn, kGetInfo, 4, 0x0F, 1));
    // Bit 0 tells that the control can be read and bit 1 that it can be written, so a control with
    // both handlers gives 3.
    uint8_t expected = (frame_data->get ? 1 : 0) | (frame_data->set ? 2 : 0);
    EXPECT_EQ(info.data, (std::vector<uint8_t>{expected}));
}

TEST_F(Gadget_Requests, AControlTheModelLacksStallsWithInvalidControl) {
    // The test needs a selector the model does not have. If the model gains this one, the test
    // stops here instead of failing in a misleading way below.
    ASSERT_EQ(model->control(4, 0x30), nullptr);
    EXPECT_TRUE(ask(xu(kClassIn, kGetCur, 4, 0x30, 1)).stall);
    EXPECT_EQ(error_code(), kInvalidControl);
    EXPECT_TRUE(ask(xu(kClassIn, kGetCur, 9, 1, 1)).stall);
    EXPECT_EQ(error_code(), kInvalidUnit);
}

// uvcvideo turns the code back into an errno (uvc_query_ctrl); codes it has no errno for,
// and errnos without a code, come out as EPIPE.
struct Error_Case {
    // What the model's control handler returns, as a positive errno.
    int error;
    // What the host must read from the error code control after the stall.
    uint8_t code;
};

// Runs on the same model and device as the other request tests, once for each errno.
class Gadget_Error_Codes : public Gadget_Requests, public testing::WithParamInterface<Error_Case> {};

TEST_P(Gadget_Error_Codes, AFailingModelControlStallsWithItsCode) {
    int error = GetParam().error;
    // Selector 0x30 is free in the model, so the added control answers with nothing but the error.
    // It has no setter, as the test reads only.
    model->add_control(4, 0x30, {1, [error](uint8_t*, uint16_t) { return error; }, nullptr});
    EXPECT_TRUE(ask(xu(kClassIn, kGetCur, 4, 0x30, 1)).stall);
    EXPECT_EQ(error_code(), GetParam().code);
    // The direct conversion must agree with the code that came through the device.
    EXPECT_EQ(error_code_for(GetParam().error), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Errnos, Gadget_Error_Codes,
                         testing::Values(Error_Case{EBUSY, kNotReady}, Error_Case{EACCES, kWrongState},
                                         Error_Case{EREMOTE, kPower}, Error_Case{ERANGE, kOutOfRange},
                                         Error_Case{EIO, kInvalidControl}, Error_Case{EINVAL, kInvalidValue},
                                         Error_Case{EPIPE, kUnknownError},
                                         Error_Case{ENODEV, kUnknownError}));

// The two writes put 0xA5 into register 0x20D8, which the model counts as a restart. Taking the
// restart clears it, so a transport that polls take_restart acts once for one write.
TEST_F(Gadget_Requests, RestartRegisterAsksTheTransportToLeaveTheBusOnce) {
    ask(xu(kClassOut, kSetCur, 4, 2, 2), {0xD8, 0x20});
    ask(xu(kClassOut, kSetCur, 4, 3, 1), {0xA5});
    EXPECT_EQ(model->restarts, 1);
    EXPECT_TRUE(device->take_restart());
    EXPECT_FALSE(device->take_restart());
}

// The host proposes a format and a frame size and leaves the rest zero; the device fills in the
// interval, frame size and payload limit. The host then sends that answer back unchanged as the
// commit.
TEST_F(Gadget_Requests, ProbeIsMadeConsistentAndCommitChoosesTheStream) {
    std::vector<uint8_t> wanted(kProbeLength, 0);
    wanted[2] = 1;  // MJPEG
    wanted[3] = 2;  // 640x480
    ASSERT_FALSE(ask(streaming(kClassOut, kSetCur, 1), wanted).stall);
    Reply probe = ask(streaming(kClassIn, kGetCur, 1));
    ASSERT_EQ(probe.data.size(), kProbeLength);
    // The fields at 18 and 22 are not aligned, so they are put together from bytes. The casts come
    // before the shifts, so that a high byte moved up by 24 does not land in the sign bit of an
    // int.
    auto u32 = [&](size_t at) {
        return uint32_t(probe.data[at]) | uint32_t(probe.data[at + 1]) << 8 |
               uint32_t(probe.data[at + 2]) << 16 | uint32_t(probe.data[at + 3]) << 24;
    };
    EXPECT_EQ(probe.data[3], 2);
    EXPECT_EQ(u32(4), kFrameInterval);
    EXPECT_EQ(u32(18), 640u * 480u * 2u) << "dwMaxVideoFrameSize";
    EXPECT_EQ(u32(22), kMaxPayload);
    // Probing negotiates without choosing a stream, however often it is done.
    EXPECT_EQ(device->function().commits(), 0u);
    ask(streaming(kClassOut, kSetCur, 2), probe.data);
    EXPECT_EQ(device->function().commits(), 1u);
    Stream_Settings s = device->function().committed();
    EXPECT_EQ(s.size.width, 640);
    EXPECT_EQ(s.size.height, 480);
}

// Both indexes count from 1. Format 9 is beyond the single format offered and falls back to 1, and
// frame 0 is raised to 1; the request itself is accepted.
TEST_F(Gadget_Requests, ProbeIndexesOutOfRangeAreClampedToTheOffer) {
    std::vector<uint8_t> wanted(kProbeLength, 0);
    wanted[2] = 9;
    wanted[3] = 0;
    ask(streaming(kClassOut, kSetCur, 1), wanted);
    Reply probe = ask(streaming(kClassIn, kGetCur, 1));
    EXPECT_EQ(probe.data[2], 1);
    EXPECT_EQ(probe.data[3], 1);
}

TEST_F(Gadget_Requests, StandardRequestsConfigureAndDescribe) {
    Setup_Packet get_config{0x80, 0x06, 0x0200, 0, 0xFFFF};
    Reply config = ask(get_config);
    EXPECT_EQ(config.data, configuration_descriptor(*model, 512));
    // Hosts read the first nine bytes to learn the total length before they ask for the whole
    // descriptor.
    Setup_Packet nine{0x80, 0x06, 0x0200, 0, 9};
    EXPECT_EQ(ask(nine).data.size(), 9u) << "cut to wLength";
    EXPECT_FALSE(device->configured());
    EXPECT_FALSE(ask(Setup_Packet{0x00, 0x09, 1, 0, 0}).stall);
    EXPECT_TRUE(device->configured());
    EXPECT_TRUE(ask(Setup_Packet{0x00, 0x09, 2, 0, 0}).stall) << "there is one configuration";
    EXPECT_TRUE(ask(Setup_Packet{0x01, 0x0B, 1, 1, 0}).stall) << "no alternate settings";
    EXPECT_TRUE(ask(Setup_Packet{0x80, 0x06, 0x0F00, 0, 5}).stall) << "no BOS on a USB 2.0 device";
    // A bus reset takes the device back to the unconfigured state, so the host has to configure it
    // again.
    device->reset();
    EXPECT_FALSE(device->configured());
}

}  // namespace
