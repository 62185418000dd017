// SPDX-License-Identifier: LicenseRef-zelkora
// The capture API's refusals: each operation called out of order, with a wrong camera number or
// wrong arguments prints its message, returns -1 and sends nothing to the camera.
#include <functional>
#include <ostream>

#include "Capture_Fixture.h"

namespace {

using zelkora_test::call;
using zelkora_test::Capture_Test;
using zelkora_test::message_is;
using zelkora_test::Stage;

// Calls the capture API in states or with arguments it must refuse, and checks the printed
// message, the result of -1 and that no event reached the virtual camera. Each table row gives a
// set-up stage and an operation; the test brings camera 0 to that stage, clears the event log and
// makes the call. A second table covers the gate controlled by OpenCamKey, which answers before
// the other checks of the set-up operations. The last test runs the buffer, stream and frame calls
// with the gate closed and compares the exact V4L2 requests they cause.
struct Refusal_Case {
    const char* name;
    Stage stage;  // how far camera 0 was set up before the call
    std::function<int32_t()> operation;
    const char* message;  // "%L": the line of the check
};

// GoogleTest uses this operator to print the parameter, so a failure shows the case name instead
// of bytes.
std::ostream& operator<<(std::ostream& os, const Refusal_Case& c) { return os << c.name; }

// Height comes first, then width, while the messages print width first: param(0, 928, 0) is
// reported as width[928]xhigh[0].
CamParam param(uint32_t height, uint32_t width, uint32_t format) { return CamParam{height, width, format}; }

// Passes valid pointers for the three outputs, so a refusal seen through this helper comes from
// the camera number or the stage and not from the pointer check.
int32_t get_frame(int32_t id) {
    uint8_t* data = nullptr;
    uint32_t index = 0, bytes = 0;
    return ZelkoraGetOneFrame(id, &data, &index, &bytes);
}

// The text is compared whole, so the space before the line break counts.
const char kWrongId[] = "Please enter the correct camera ID value. \n";

const Refusal_Case kRefusals[] = {
    // Nothing initialised.
    {"DeInitBeforeInit", Stage::Fresh, [] { return ZelkoraDeInitCamera(0); },
     "Please enable the CamId[0] firstly . \n"},
    {"SetParamBeforeInit", Stage::Fresh,
     [] {
         // These values are the ones reach uses successfully, which leaves the missing
         // initialisation as the reason for the refusal.
         CamParam p = param(400, 928, 0);
         return ZelkoraSetCamParam(0, &p);
     },
     "Please enable the CamId[0] firstly .\n"},
    {"GetParamBeforeInit", Stage::Fresh,
     [] {
         CamParam p{};
         return ZelkoraGetCamParam(0, &p);
     },
     "Please enable the CamId[0] firstly . \n"},
    {"CapabilitiesBeforeInit", Stage::Fresh, [] { return PrintCamCapabilities(0); },
     "Please enable [0] firstly \n"},
    {"BuffersBeforeInit", Stage::Fresh, [] { return ZelkoraGetCamerbuffer(0, 4); },
     "[ZelkoraGetCamerbuffer %L]CamId[0]:Please InitCamera firstly \n"},
    {"ReleaseBuffersBeforeInit", Stage::Fresh, [] { return ZelkoraReleaseCamerBuffer(0); },
     "[ZelkoraReleaseCamerBuffer %L]CamId[0]:Please enable firstly \n"},
    {"StreamStartBeforeInit", Stage::Fresh, [] { return ZelkoraStreamStart(0); },
     "[ZelkoraStreamStart %L]CamId[0]:Please InitCamera the  firstly . \n"},
    {"StreamStopBeforeStart", Stage::Fresh, [] { return ZelkoraStreamStop(0); },
     "[ZelkoraStreamStop %L]CamId[0]:Please ZelkoraStreamStart firstly . \n"},
    {"FrameBeforeInit", Stage::Fresh, [] { return get_frame(0); },
     "[ZelkoraGetOneFrame %L]CamId[0]:Please InitCamera the  firstly . \n"},
    {"SaveFrameBeforeBuffers", Stage::Fresh, [] { return ZelkoraGetAndReleaseframe(0); },
     "[ZelkoraGetAndReleaseframe %L]CamId[0]: Please to ZelkoraGetCamerbuffer firstly \n"},
    {"ReleaseFrameOtherIndex", Stage::Fresh, [] { return ZelkoraReleaseOneFrame(0, 3); },
     "[ZelkoraReleaseOneFrame %L]:your release index[3] not compatible index[0]\n"},
    // Camera numbers other than 0 and 1, for every operation.
    {"InitCamera2", Stage::Fresh, [] { return ZelkoraInitCamera(2); }, kWrongId},
    {"InitCameraMinus1", Stage::Fresh, [] { return ZelkoraInitCamera(-1); }, kWrongId},
    {"DeInitCamera7", Stage::Fresh, [] { return ZelkoraDeInitCamera(7); }, kWrongId},
    {"SetParamCamera2", Stage::Fresh,
     [] {
         // Valid values again, so that only the camera number is wrong.
         CamParam p = param(400, 928, 0);
         return ZelkoraSetCamParam(2, &p);
     },
     kWrongId},
    {"GetParamCamera2", Stage::Fresh,
     [] {
         CamParam p{};
         return ZelkoraGetCamParam(2, &p);
     },
     kWrongId},
    {"CapabilitiesCamera2", Stage::Fresh, [] { return PrintCamCapabilities(2); }, kWrongId},
    {"BuffersCamera5", Stage::Fresh, [] { return ZelkoraGetCamerbuffer(5, 4); }, kWrongId},
    {"ReleaseBuffersCamera2", Stage::Fresh, [] { return ZelkoraReleaseCamerBuffer(2); }, kWrongId},
    {"StreamStartCamera2", Stage::Fresh, [] { return ZelkoraStreamStart(2); }, kWrongId},
    {"StreamStopCamera3", Stage::Fresh, [] { return ZelkoraStreamStop(3); }, kWrongId},
    {"FrameCameraMinus1", Stage::Fresh, [] { return get_frame(-1); }, kWrongId},
    {"ReleaseFrameCamera2", Stage::Fresh, [] { return ZelkoraReleaseOneFrame(2, 0); }, kWrongId},
    {"SaveFrameCamera2", Stage::Fresh, [] { return ZelkoraGetAndReleaseframe(2); }, kWrongId},
    {"FrameCameraHuge", Stage::Fresh, [] { return get_frame(0x40000000); }, kWrongId},
    // Initialised only.
    {"InitTwice", Stage::Initialised, [] { return ZelkoraInitCamera(0); }, "CamId[0] init already. \n"},
    {"ZeroHeight", Stage::Initialised,
     [] {
         // Only the height is zero here and only the width in the next case, so each of the two
         // checks is tried alone.
         CamParam p = param(0, 928, 0);
         return ZelkoraSetCamParam(0, &p);
     },
     "Please input width[928]xhigh[0]correct papram . \n"},
    {"ZeroWidth", Stage::Initialised,
     [] {
         CamParam p = param(400, 0, 0);
         return ZelkoraSetCamParam(0, &p);
     },
     "Please input width[0]xhigh[400]correct papram . \n"},
    {"NullParamRecord", Stage::Initialised, [] { return ZelkoraSetCamParam(0, nullptr); },
     "[ZelkoraSetCamParam %L]CamId[0]:Please pass a parameter record \n"},
    {"GetParamBeforeSet", Stage::Initialised,
     [] {
         // The camera is initialised but no format was set through the API, so there is nothing to
         // hand back.
         CamParam p{};
         return ZelkoraGetCamParam(0, &p);
     },
     "Please set the Cam[0] Param firstly . \n"},
    {"OneBuffer", Stage::Initialised, [] { return ZelkoraGetCamerbuffer(0, 1); },
     "[ZelkoraGetCamerbuffer %L]:Please create [buf_num] >= 2  \n"},
    {"NoBuffer", Stage::Initialised, [] { return ZelkoraGetCamerbuffer(0, 0); },
     "[ZelkoraGetCamerbuffer %L]:Please create [buf_num] >= 2  \n"},
    {"MoreBuffersThanV4l2Has", Stage::Initialised, [] { return ZelkoraGetCamerbuffer(0, 33); },
     "[ZelkoraGetCamerbuffer %L]:Please create [buf_num] <= 32  \n"},
    {"HugeBufferCount", Stage::Initialised, [] { return ZelkoraGetCamerbuffer(0, 0xFFFFFFFFu); },
     "[ZelkoraGetCamerbuffer %L]:Please create [buf_num] <= 32  \n"},
    {"ReleaseBuffersBeforeGet", Stage::Initialised, [] { return ZelkoraReleaseCamerBuffer(0); },
     "[ZelkoraReleaseCamerBuffer %L]CamId[0]:Please Get Cambuffer[0] firstly \n"},
    {"StreamStartBeforeParam", Stage::Initialised, [] { return ZelkoraStreamStart(0); },
     "[ZelkoraStreamStart %L]CamId[0]:Please set the Param firstly . \n"},
    {"FrameBeforeParam", Stage::Initialised, [] { return get_frame(0); },
     "[ZelkoraGetOneFrame %L]CamId[0]:Please set the Param firstly . \n"},
    // Format set, no buffers.
    {"StreamStartBeforeBuffers", Stage::Format_Set, [] { return ZelkoraStreamStart(0); },
     "[ZelkoraStreamStart %L]CamId[0]:Please set ZelkoraCamerbuffer firstly . \n"},
    {"FrameBeforeBuffers", Stage::Format_Set, [] { return get_frame(0); },
     "[ZelkoraGetOneFrame %L]CamId[0]:Please set ZelkoraCamerbuffer firstly . \n"},
    {"NullParamRecordForGet", Stage::Format_Set, [] { return ZelkoraGetCamParam(0, nullptr); },
     "[ZelkoraGetCamParam %L]CamId[0]:Please pass a parameter record \n"},
    // Buffers, not streaming.
    {"FrameBeforeStream", Stage::Buffered, [] { return get_frame(0); },
     "[ZelkoraGetOneFrame %L]CamId[0]:Please set ZelkoraStreamReady firstly . \n"},
    {"StreamStopBeforeStartWithBuffers", Stage::Buffered, [] { return ZelkoraStreamStop(0); },
     "[ZelkoraStreamStop %L]CamId[0]:Please ZelkoraStreamStart firstly . \n"},
    // Streaming.
    {"FrameIntoNullPointers", Stage::Streaming,
     [] { return ZelkoraGetOneFrame(0, nullptr, nullptr, nullptr); },
     "[ZelkoraGetOneFrame %L]CamId[0]:Please pass the frame, index and size pointers \n"},
};

class Refusal_Test : public Capture_Test, public testing::WithParamInterface<Refusal_Case> {};

TEST_P(Refusal_Test, PrintsItsMessageReturnsMinusOneAndSendsNothing) {
    const Refusal_Case& c = GetParam();
    add_camera();
    // Set-up goes through the API itself, so the stage is one that real calls produce; reach
    // captures its output, which keeps it out of the message compared below.
    reach(c.stage);
    // Must follow reach, whose set-up calls reach the camera; what the log holds afterwards comes
    // from the tested call alone.
    world().log().clear();
    auto outcome = call(c.operation);
    EXPECT_EQ(outcome.result, -1);
    // The whole output has to match, so an extra line fails the case as surely as a wrong one.
    // Only the %L places accept any number.
    EXPECT_TRUE(message_is(outcome.out, c.message));
    EXPECT_TRUE(world().log().events().empty()) << "the camera was asked although the call was refused";
}

// The generator turns each case name into part of the test name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Capture, Refusal_Test, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal_Case>& info) { return info.param.name; });

// The four set-up operations pass the self-development gate first; the others do not.
struct Gate_Case {
    const char* name;
    // The stage the operation needs in order to get past its own order checks, so that the gate is
    // what stops it.
    Stage stage;
    std::function<int32_t()> operation;
};
std::ostream& operator<<(std::ostream& os, const Gate_Case& c) { return os << c.name; }

// InitCameraWrongId has a camera number that would be refused anyway; expecting the gate's message
// for it shows that the gate is checked before the number.
const Gate_Case kGated[] = {
    {"InitCamera", Stage::Fresh, [] { return ZelkoraInitCamera(0); }},
    {"InitCameraWrongId", Stage::Fresh, [] { return ZelkoraInitCamera(2); }},
    {"SetCamParam", Stage::Initialised,
     [] {
         // A local record, because the API takes a pointer; it lives until the call returns.
         CamParam p = param(400, 928, 0);
         return ZelkoraSetCamParam(0, &p);
     }},
    {"GetCamParam", Stage::Format_Set,
     [] {
         CamParam p{};
         return ZelkoraGetCamParam(0, &p);
     }},
    {"PrintCamCapabilities", Stage::Initialised, [] { return PrintCamCapabilities(0); }},
};

class Gate_Test : public Capture_Test, public testing::WithParamInterface<Gate_Case> {};

TEST_P(Gate_Test, RefusesWhileSelfDevelopmentModeIsOn) {
    add_camera();
    reach(GetParam().stage);
    world().log().clear();
    // Set after reach, since reach itself uses gated operations and would fail with the mode on.
    // The fixture's teardown puts the value back to 0xFF.
    OpenCamKey = 1;
    auto outcome = call(GetParam().operation);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.out, "Currently in self-development mode, this feature is unavailable. \n");
    // The refusal has to come before any access to the camera, not merely end in -1.
    EXPECT_TRUE(world().log().events().empty());
}

TEST_P(Gate_Test, PassesOnceTheModeIsOffAgain) {
    add_camera();
    reach(GetParam().stage);
    OpenCamKey = 0xFF;
    auto outcome = call(GetParam().operation);
    // Only the gate's message is ruled out, not the result: InitCameraWrongId passes the gate and
    // is then still refused for its number.
    EXPECT_EQ(outcome.out.find("self-development"), std::string::npos) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Capture, Gate_Test, testing::ValuesIn(kGated),
                         [](const testing::TestParamInfo<Gate_Case>& info) { return info.param.name; });

TEST_F(Capture_Test, BufferStreamAndFrameOperationsWorkWhileTheModeIsOn) {
    add_camera();
    // The format is set while the gate is open, because setting it is gated; the calls after the
    // switch are the ones that must still work.
    reach(Stage::Format_Set);
    OpenCamKey = 1;
    EXPECT_EQ(call([] { return ZelkoraGetCamerbuffer(0, 4); }).result, 0);
    EXPECT_EQ(call([] { return ZelkoraStreamStart(0); }).result, 0);
    uint8_t* data = nullptr;
    // 99 is no index of the four buffers, so reading 0 below proves that the call wrote it.
    uint32_t index = 99, bytes = 0;
    auto frame = call([&] { return ZelkoraGetOneFrame(0, &data, &index, &bytes); });
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.out, "");
    // Buffer 0 was queued first, so it holds the first frame.
    EXPECT_EQ(index, 0u);
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(call([&] { return ZelkoraReleaseOneFrame(0, index); }).result, 0);
    EXPECT_EQ(call([] { return ZelkoraStreamStop(0); }).result, 0);
    EXPECT_EQ(call([] { return ZelkoraReleaseCamerBuffer(0); }).result, 0);
    EXPECT_EQ(call([] { return ZelkoraDeInitCamera(0); }).result, 0);
    // Thirteen requests in all: one REQBUFS, four pairs of QUERYBUF and QBUF, then four for
    // streaming. Nothing follows STREAMOFF, so releasing the buffers and de-initialising the
    // camera must send no V4L2 request of their own.
    std::vector<unsigned long> expected = {VIDIOC_REQBUFS};
    for (int i = 0; i < 4; ++i) {
        expected.push_back(VIDIOC_QUERYBUF);
        expected.push_back(VIDIOC_QBUF);
    }
    // The QBUF in this list is ZelkoraReleaseOneFrame giving the dequeued buffer back.
    for (unsigned long r : {VIDIOC_STREAMON, VIDIOC_DQBUF, VIDIOC_QBUF, VIDIOC_STREAMOFF})
        expected.push_back(r);
    auto requests = v4l2_requests();
    // After the set-up of the format (S_FMT) comes exactly the buffer, stream and frame traffic.
    ASSERT_GE(requests.size(), expected.size());
    // The log was not cleared after reach, so it still starts with the set-up requests; only the
    // last thirteen are compared.
    EXPECT_EQ(std::vector<unsigned long>(requests.end() - expected.size(), requests.end()), expected);
}

}  // namespace
