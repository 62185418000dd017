// SPDX-License-Identifier: LicenseRef-zelkora
// Control events of the capture node as uvcvideo gives them: a subscription per control, an
// initial event on request, an event for each set (to the setter only with feedback asked for),
// one event held per subscription, and per-file queues with their own sequence.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Service_Rerun.h"
#include "Vcam_Fixture.h"

namespace {

using zelkora_test::Vcam_Test;

constexpr uint32_t kBrightness = 0x00980900;
constexpr uint32_t kContrast = 0x00980901;
constexpr uint32_t kUserClass = 0x00980001;
constexpr uint32_t kChangeValue = 1, kChangeFlags = 2;  // V4L2_EVENT_CTRL_CH_VALUE, _FLAGS

class Events_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        add_camera({{"node", "/dev/video0"}});
        fd = open_file();
    }
    void TearDown() override {
        ::close(fd);
        Vcam_Test::TearDown();
    }
    static int open_file() { return ::open("/dev/video0", O_RDWR | O_NONBLOCK); }
    static int subscribe(int file, uint32_t id, uint32_t flags = 0, uint32_t type = V4L2_EVENT_CTRL) {
        v4l2_event_subscription sub{};
        sub.type = type;
        sub.id = id;
        sub.flags = flags;
        return ioctl(file, VIDIOC_SUBSCRIBE_EVENT, &sub);
    }
    static int unsubscribe(int file, uint32_t id, uint32_t type = V4L2_EVENT_CTRL) {
        v4l2_event_subscription sub{};
        sub.type = type;
        sub.id = id;
        return ioctl(file, VIDIOC_UNSUBSCRIBE_EVENT, &sub);
    }
    static int set(int file, uint32_t id, int32_t value) {
        v4l2_control c{id, value};
        return ioctl(file, VIDIOC_S_CTRL, &c);
    }
    // The events waiting for `file`, dequeued until none is left (ENOENT).
    static std::vector<v4l2_event> drain(int file) {
        std::vector<v4l2_event> events;
        v4l2_event e{};
        while (ioctl(file, VIDIOC_DQEVENT, &e) == 0) {
            events.push_back(e);
            if (events.size() > 16) break;
        }
        EXPECT_EQ(errno, ENOENT);
        return events;
    }
    int fd = -1;
};

TEST_F(Events_Test, TheInitialEventTellsValueFlagsAndRange) {
    ASSERT_EQ(set(fd, kBrightness, 37), 0);
    ASSERT_EQ(subscribe(fd, kBrightness, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);
    const auto events = drain(fd);
    ASSERT_EQ(events.size(), 1u);
    const v4l2_event& e = events[0];
    EXPECT_EQ(e.type, static_cast<uint32_t>(V4L2_EVENT_CTRL));
    EXPECT_EQ(e.id, kBrightness);
    EXPECT_EQ(e.u.ctrl.changes, kChangeValue | kChangeFlags);
    EXPECT_EQ(e.u.ctrl.type, static_cast<uint32_t>(V4L2_CTRL_TYPE_INTEGER));
    // Brightness as the real uvcvideo shows the camera's: -64..64, step 1, default 0.
    EXPECT_EQ(e.u.ctrl.value, 37);
    EXPECT_EQ(e.u.ctrl.flags, 0u);
    EXPECT_EQ(e.u.ctrl.minimum, -64);
    EXPECT_EQ(e.u.ctrl.maximum, 64);
    EXPECT_EQ(e.u.ctrl.step, 1);
    EXPECT_EQ(e.u.ctrl.default_value, 0);
    EXPECT_EQ(e.pending, 0u);
    EXPECT_EQ(e.sequence, 0u);
}

TEST_F(Events_Test, WithoutSendInitialASubscriptionIsSilentUntilASet) {
    ASSERT_EQ(subscribe(fd, kBrightness), 0);
    EXPECT_TRUE(drain(fd).empty());
}

TEST_F(Events_Test, ASetByAnotherFileReachesTheSubscriberWithTheAdjustedValue) {
    ASSERT_EQ(subscribe(fd, kContrast), 0);
    const int other = open_file();
    ASSERT_GE(other, 0);
    ASSERT_EQ(set(other, kContrast, 300), 0);  // clamped to the maximum
    const auto events = drain(fd);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kContrast);
    EXPECT_EQ(events[0].u.ctrl.changes, kChangeValue);
    EXPECT_EQ(events[0].u.ctrl.value, 64);  // contrast's maximum
    EXPECT_TRUE(drain(other).empty());      // it never subscribed
    ::close(other);
}

// A value set unchanged is still told, as uvcvideo sends an event for every control set.
TEST_F(Events_Test, EverySetIsToldEvenOfTheSameValue) {
    const int other = open_file();
    ASSERT_EQ(subscribe(fd, kBrightness), 0);
    ASSERT_EQ(set(other, kBrightness, 128), 0);
    EXPECT_EQ(drain(fd).size(), 1u);
    ::close(other);
}

struct Feedback_Case {
    const char* name;
    uint32_t flags;
    size_t events_to_setter;
};
void PrintTo(const Feedback_Case& c, std::ostream* os) { *os << c.name; }

class Feedback_Test : public Events_Test, public testing::WithParamInterface<Feedback_Case> {};

TEST_P(Feedback_Test, TheSetterHearsOfItsOwnSetOnlyWithFeedback) {
    ASSERT_EQ(subscribe(fd, kBrightness, GetParam().flags), 0);
    ASSERT_EQ(set(fd, kBrightness, 10), 0);
    EXPECT_EQ(drain(fd).size(), GetParam().events_to_setter);
    // Extended controls raise the same events.
    v4l2_ext_control one{};
    one.id = kBrightness;
    one.value = 11;
    v4l2_ext_controls request{};
    request.which = V4L2_CTRL_WHICH_CUR_VAL;
    request.count = 1;
    request.controls = &one;
    ASSERT_EQ(ioctl(fd, VIDIOC_S_EXT_CTRLS, &request), 0);
    EXPECT_EQ(drain(fd).size(), GetParam().events_to_setter);
    // A try changes nothing and tells nothing.
    ASSERT_EQ(ioctl(fd, VIDIOC_TRY_EXT_CTRLS, &request), 0);
    EXPECT_TRUE(drain(fd).empty());
}

const Feedback_Case kFeedbackCases[] = {
    {"NoFeedback", 0, 0},
    {"AllowFeedback", V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK, 1},
};
INSTANTIATE_TEST_SUITE_P(Flags, Feedback_Test, testing::ValuesIn(kFeedbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One event is held per subscription: sets that come before the dequeue leave one event, with
// the last value, every change told of, the newest sequence, and its place at the end.
TEST_F(Events_Test, AFullSubscriptionKeepsTheNewestEventWithEveryChange) {
    const int other = open_file();
    ASSERT_EQ(subscribe(fd, kBrightness, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);  // sequence 0
    ASSERT_EQ(subscribe(fd, kContrast), 0);
    ASSERT_EQ(set(other, kBrightness, 1), 0);  // 1, replaces the initial one
    ASSERT_EQ(set(other, kContrast, 2), 0);    // 2
    ASSERT_EQ(set(other, kBrightness, 3), 0);  // 3, replaces 1 and goes behind the contrast event
    const auto events = drain(fd);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, kContrast);
    EXPECT_EQ(events[0].u.ctrl.value, 2);
    EXPECT_EQ(events[0].u.ctrl.changes, kChangeValue);
    EXPECT_EQ(events[0].sequence, 2u);
    EXPECT_EQ(events[0].pending, 1u);
    EXPECT_EQ(events[1].id, kBrightness);
    EXPECT_EQ(events[1].u.ctrl.value, 3);
    EXPECT_EQ(events[1].u.ctrl.changes, kChangeValue | kChangeFlags);
    EXPECT_EQ(events[1].sequence, 3u);
    EXPECT_EQ(events[1].pending, 0u);
    ::close(other);
}

TEST_F(Events_Test, EachFileHasItsOwnQueueAndSequence) {
    const int other = open_file(), setter = open_file();
    ASSERT_EQ(subscribe(fd, kBrightness), 0);
    ASSERT_EQ(subscribe(fd, kContrast), 0);
    ASSERT_EQ(subscribe(other, kContrast), 0);
    ASSERT_EQ(set(setter, kBrightness, 5), 0);
    ASSERT_EQ(set(setter, kContrast, 6), 0);
    const auto mine = drain(fd), theirs = drain(other);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].sequence, 0u);
    EXPECT_EQ(mine[1].sequence, 1u);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].id, kContrast);
    EXPECT_EQ(theirs[0].sequence, 0u);
    // A duplicate of a descriptor shares its file's queue.
    const int copy = dup(fd);
    ASSERT_EQ(set(setter, kBrightness, 7), 0);
    const auto through_copy = drain(copy);
    ASSERT_EQ(through_copy.size(), 1u);
    EXPECT_EQ(through_copy[0].sequence, 2u);
    EXPECT_TRUE(drain(fd).empty());
    ::close(copy);
    ::close(other);
    ::close(setter);
}

TEST_F(Events_Test, UnsubscribingTakesTheHeldEventsAndStopsNewOnes) {
    const int setter = open_file();
    ASSERT_EQ(subscribe(fd, kBrightness, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);
    ASSERT_EQ(subscribe(fd, kContrast, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);
    ASSERT_EQ(unsubscribe(fd, kBrightness), 0);
    auto events = drain(fd);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kContrast);
    ASSERT_EQ(set(setter, kBrightness, 9), 0);
    EXPECT_TRUE(drain(fd).empty());
    // V4L2_EVENT_ALL ends every subscription.
    ASSERT_EQ(set(setter, kContrast, 9), 0);
    ASSERT_EQ(unsubscribe(fd, 0, V4L2_EVENT_ALL), 0);
    ASSERT_EQ(set(setter, kContrast, 10), 0);
    EXPECT_TRUE(drain(fd).empty());
    ::close(setter);
}

TEST_F(Events_Test, ASecondSubscriptionChangesNothing) {
    ASSERT_EQ(subscribe(fd, kBrightness, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);
    ASSERT_EQ(subscribe(fd, kBrightness, V4L2_EVENT_SUB_FL_SEND_INITIAL | V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK),
              0);
    EXPECT_EQ(drain(fd).size(), 1u);  // no second initial event
    ASSERT_EQ(set(fd, kBrightness, 1), 0);
    EXPECT_TRUE(drain(fd).empty());  // the first subscription's flags hold: no feedback
}

struct Refusal_Case {
    const char* name;
    unsigned long request;
    uint32_t type, id;
    int result, error;
};
void PrintTo(const Refusal_Case& c, std::ostream* os) { *os << c.name; }

class Subscription_Answer_Test : public Events_Test, public testing::WithParamInterface<Refusal_Case> {};

// What uvcvideo answers for subscriptions other than a control's, and for unsubscriptions.
TEST_P(Subscription_Answer_Test, AnswersAsUvcvideo) {
    v4l2_event_subscription sub{};
    sub.type = GetParam().type;
    sub.id = GetParam().id;
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    errno = 0;
    EXPECT_EQ(ioctl(fd, GetParam().request, &sub), GetParam().result);
    if (GetParam().result != 0) {
        EXPECT_EQ(errno, GetParam().error);
    }
    EXPECT_TRUE(drain(fd).empty());
}

const Refusal_Case kAnswers[] = {
    {"ControlClassIsSilent", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_CTRL, kUserClass, 0, 0},
    {"CameraClassIsSilent", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_CTRL, 0x009a0001, 0, 0},
    {"UnknownControl", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_CTRL, 0x00980919, -1, EINVAL},  // not offered
    {"SourceChange", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_SOURCE_CHANGE, 0, -1, EINVAL},
    {"EndOfStream", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_EOS, 0, -1, EINVAL},
    {"FrameSync", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_FRAME_SYNC, 0, -1, EINVAL},
    {"All", VIDIOC_SUBSCRIBE_EVENT, V4L2_EVENT_ALL, 0, -1, EINVAL},
    {"UnsubscribeNeverSubscribed", VIDIOC_UNSUBSCRIBE_EVENT, V4L2_EVENT_CTRL, kContrast, 0, 0},
    {"UnsubscribeOtherType", VIDIOC_UNSUBSCRIBE_EVENT, V4L2_EVENT_EOS, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Requests, Subscription_Answer_Test, testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Events_Test, TheMetadataNodeHasNoEvents) {
    const int meta = ::open("/dev/video1", O_RDWR | O_NONBLOCK);
    ASSERT_GE(meta, 0);
    errno = 0;
    EXPECT_EQ(subscribe(meta, kBrightness), -1);
    EXPECT_EQ(errno, ENOTTY);
    v4l2_event e{};
    EXPECT_EQ(ioctl(meta, VIDIOC_DQEVENT, &e), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(meta);
}

}  // namespace

namespace {

// The same cases, from a process of a camera-service session: its events travel through the service.
TEST(Events_Through_Service, EveryCasePassesThere) {
    const auto r = zelkora_test::rerun_under_service(
        R"({"cameras": [{"node": "/dev/video0"}]})",
        "Events_Test.*:Flags/Feedback_Test.*:Requests/Subscription_Answer_Test.*");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 20 tests."), std::string::npos) << r.output;
}

}  // namespace
