// SPDX-License-Identifier: LicenseRef-zelkora
// Through the camera service, between processes: a program waiting for a control event (in
// select's exception set, or in a blocking VIDIOC_DQEVENT) wakes when another process of the
// session sets the control, and USERPTR streaming delivers frames into the program's memory.
#include <string>

#include "Jpeg_Decode.h"
#include "Program_Fixture.h"

namespace {

using zelkora_test::decode_jpeg_sequence;
using zelkora_test::Program_Test;
using zelkora_test::read_file;

const char kScenario[] = R"({"cameras": [{"node": "/dev/video0"}]})";

// v4l2-ctl --poll-for-event subscribes with an initial event and waits in select() for the
// node to turn exceptional. Once the initial event is out (the subscription stands), another
// process sets the control once; the poller must wake for it.
TEST_F(Program_Test, APollerWakesWhenAnotherProcessSetsAControl) {
    write_file("camera.json", kScenario);
    write_file(
        "session.sh",
        "stdbuf -oL v4l2-ctl -d /dev/video0 --poll-for-event=ctrl=brightness > events.out 2>&1 &\n"
        "poller=$!\n"
        "i=0; while ! grep -q 'value: 0' events.out && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
        "v4l2-ctl -d /dev/video0 --set-ctrl brightness=37 || exit 11\n"
        "i=0; while ! grep -q 'value: 37' events.out && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
        "kill $poller\n");
    auto r = run((dir / "camera.json").string(), "sh session.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string events = text("events.out");
    EXPECT_NE(events.find("event 0, pending 0: ctrl: brightness\n\tvalue: 0"), std::string::npos) << events;
    EXPECT_NE(events.find("event 1, pending 0: ctrl: brightness\n\tvalue: 37"), std::string::npos) << events;
}

// v4l2-ctl --wait-for-event blocks in VIDIOC_DQEVENT (no initial event) and ends with the first
// event; the other process sets the control until it has.
TEST_F(Program_Test, ABlockingEventDequeueEndsWithAnotherProcessesSet) {
    write_file("camera.json", kScenario);
    write_file("session.sh",
               "v4l2-ctl -d /dev/video0 --wait-for-event=ctrl=contrast > event.out 2>&1 &\n"
               "waiter=$!\n"
               "i=0; while kill -0 $waiter 2>/dev/null && [ $i -lt 600 ]; do\n"
               "  v4l2-ctl -d /dev/video0 --set-ctrl contrast=50 || exit 11; sleep 0.1; i=$((i+1)); done\n"
               "wait $waiter\n");
    auto r = run((dir / "camera.json").string(), "sh session.sh");
    ASSERT_EQ(r.status, 0) << r.err << text("event.out");
    EXPECT_NE(text("event.out").find("event 0, pending 0: ctrl: contrast\n\tvalue: 50"), std::string::npos)
        << text("event.out");
}

struct Userptr_Case {
    const char* name;
    const char* options;
};
void PrintTo(const Userptr_Case& c, std::ostream* os) { *os << c.name; }

class Userptr_Service_Test : public Program_Test, public testing::WithParamInterface<Userptr_Case> {};

TEST_P(Userptr_Service_Test, FramesArriveInTheProgramsOwnBuffers) {
    write_file("camera.json",
               R"({"cameras": [{"node": "/dev/video0"}], "capture": {"sizes": [[928, 400]]}})");
    auto r = run((dir / "camera.json").string(),
                 std::string("v4l2-ctl -d /dev/video0 --stream-user --stream-count=4 ") + GetParam().options +
                     " --stream-to=frames.mjpg");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = decode_jpeg_sequence(read_file((dir / "frames.mjpg").string()));
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.ok);
        EXPECT_EQ(frame.width, 928u);
        EXPECT_EQ(frame.height, 400u);
    }
}

const Userptr_Case kUserptrCases[] = {
    {"Blocking", ""},
    {"Select", "--stream-poll"},
};
INSTANTIATE_TEST_SUITE_P(Waits, Userptr_Service_Test, testing::ValuesIn(kUserptrCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
