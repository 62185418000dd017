// The capture node's controls, as uvcvideo maps the camera's processing unit (brightness and
// contrast, 0 to 255 in steps of 1, default 128): listing, reading, setting and trying them,
// and what the camera holds afterwards.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Vcam_Fixture.h"
#include "model/Standard_Controls.h"

namespace {

using zelkora_test::Vcam_Test;

constexpr uint32_t kBrightness = 0x00980900;  // V4L2_CID_BASE
constexpr uint32_t kContrast = 0x00980901;
constexpr uint32_t kUserClass = 0x00980001;
constexpr uint8_t kPuBrightness = 0x02, kPuContrast = 0x03;  // processing-unit selectors

class Controls_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        model = &add_camera();
        fd = ::open("/dev/video0", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        ::close(fd);
        Vcam_Test::TearDown();
    }
    int ext(unsigned long request, std::vector<v4l2_ext_control>& controls, uint32_t which, uint32_t* error_idx) {
        v4l2_ext_controls c{};
        c.which = which;
        c.count = static_cast<uint32_t>(controls.size());
        c.controls = controls.data();
        c.error_idx = 0xDEAD;
        int result = ioctl(fd, request, &c);
        *error_idx = c.error_idx;
        return result;
    }
    vcam::Camera_Model* model = nullptr;
    int fd = -1;
};

TEST_F(Controls_Test, EnumerationListsTheUserClassThenBrightnessAndContrast) {
    struct Expected {
        uint32_t id;
        uint32_t type;
        const char* name;
        int32_t minimum, maximum, step, default_value;
    };
    const std::vector<Expected> expected = {
        {kUserClass, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0},
        {kBrightness, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 1, 128},
        {kContrast, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 255, 1, 128},
    };
    std::vector<Expected> found;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        found.push_back({q.id, q.type, "", q.minimum, q.maximum, q.step, q.default_value});
        ASSERT_LE(found.size(), expected.size());
        EXPECT_STREQ(reinterpret_cast<const char*>(q.name), expected[found.size() - 1].name);
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].id, expected[i].id) << i;
        EXPECT_EQ(found[i].type, expected[i].type) << i;
        EXPECT_EQ(found[i].minimum, expected[i].minimum) << i;
        EXPECT_EQ(found[i].maximum, expected[i].maximum) << i;
        EXPECT_EQ(found[i].step, expected[i].step) << i;
        EXPECT_EQ(found[i].default_value, expected[i].default_value) << i;
    }
    v4l2_query_ext_ctrl e{};
    e.id = kContrast;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &e), 0);
    EXPECT_EQ(e.maximum, 255);
    EXPECT_EQ(e.elems, 1u);
    EXPECT_EQ(e.elem_size, 4u);
    v4l2_querymenu menu{};
    menu.id = kBrightness;
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYMENU, &menu), -1) << "no menu controls";
    q.id = 0x00980902;  // saturation: the camera has none
    EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), -1);
}

struct Set_Case {
    const char* name;
    uint32_t id;
    uint8_t selector;
    int32_t asked, held;
};
void PrintTo(const Set_Case& c, std::ostream* os) { *os << c.name; }

// uvcvideo clamps brightness as a signed value and contrast as an unsigned one.
const Set_Case kSets[] = {
    {"BrightnessInRange", kBrightness, kPuBrightness, 77, 77},
    {"BrightnessAbove", kBrightness, kPuBrightness, 300, 255},
    {"BrightnessBelow", kBrightness, kPuBrightness, -1, 0},
    {"ContrastInRange", kContrast, kPuContrast, 0, 0},
    {"ContrastAbove", kContrast, kPuContrast, 256, 255},
    {"ContrastNegativeIsHuge", kContrast, kPuContrast, -1, 255},
};

class Set_Test : public Controls_Test, public testing::WithParamInterface<Set_Case> {};
INSTANTIATE_TEST_SUITE_P(Values, Set_Test, testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Set_Test, SetControlHoldsTheAdjustedValueInTheCamera) {
    const Set_Case& c = GetParam();
    v4l2_control ctrl{c.id, c.asked};
    ASSERT_EQ(ioctl(fd, VIDIOC_S_CTRL, &ctrl), 0);
    EXPECT_EQ(ctrl.value, c.held);
    EXPECT_EQ(vcam::standard_value(*model, c.selector), c.held);
    v4l2_control back{c.id, -7};
    ASSERT_EQ(ioctl(fd, VIDIOC_G_CTRL, &back), 0);
    EXPECT_EQ(back.value, c.held);
}

TEST_P(Set_Test, TryAdjustsTheValueAndLeavesTheCameraAlone) {
    const Set_Case& c = GetParam();
    std::vector<v4l2_ext_control> controls(1);
    controls[0].id = c.id;
    controls[0].value = c.asked;
    uint32_t error_idx = 0;
    ASSERT_EQ(ext(VIDIOC_TRY_EXT_CTRLS, controls, V4L2_CTRL_CLASS_USER, &error_idx), 0);
    EXPECT_EQ(controls[0].value, c.held);
    EXPECT_EQ(error_idx, 0u);
    EXPECT_EQ(vcam::standard_value(*model, c.selector), 128);
}

TEST_F(Controls_Test, ExtendedControlsSetTogetherAndDefaultsReadBack) {
    std::vector<v4l2_ext_control> controls(2);
    controls[0].id = kBrightness;
    controls[0].value = 10;
    controls[1].id = kContrast;
    controls[1].value = 20;
    uint32_t error_idx = 0;
    ASSERT_EQ(ext(VIDIOC_S_EXT_CTRLS, controls, V4L2_CTRL_WHICH_CUR_VAL, &error_idx), 0);
    EXPECT_EQ(vcam::standard_value(*model, kPuBrightness), 10);
    EXPECT_EQ(vcam::standard_value(*model, kPuContrast), 20);
    ASSERT_EQ(ext(VIDIOC_G_EXT_CTRLS, controls, V4L2_CTRL_WHICH_DEF_VAL, &error_idx), 0);
    EXPECT_EQ(controls[0].value, 128);
    EXPECT_EQ(controls[1].value, 128);
    EXPECT_EQ(ext(VIDIOC_S_EXT_CTRLS, controls, V4L2_CTRL_WHICH_DEF_VAL, &error_idx), -1)
        << "defaults cannot be set";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(error_idx, 2u);
}

struct Refused_Case {
    const char* name;
    unsigned long request;
    uint32_t which;
    uint32_t second_id;  // the first control is brightness
    int error;
    uint32_t error_idx;
};
void PrintTo(const Refused_Case& c, std::ostream* os) { *os << c.name; }

// error_idx: past the request when the whole of it is refused, at the control when TRY is.
const Refused_Case kRefusals[] = {
    {"GetUnknown", VIDIOC_G_EXT_CTRLS, V4L2_CTRL_WHICH_CUR_VAL, 0x00980902, EINVAL, 2},
    {"SetUnknown", VIDIOC_S_EXT_CTRLS, V4L2_CTRL_WHICH_CUR_VAL, 0x00980902, EINVAL, 2},
    {"TryUnknown", VIDIOC_TRY_EXT_CTRLS, V4L2_CTRL_WHICH_CUR_VAL, 0x00980902, EINVAL, 1},
    {"GetTheClass", VIDIOC_G_EXT_CTRLS, V4L2_CTRL_WHICH_CUR_VAL, kUserClass, EACCES, 2},
    {"OtherClassSet", VIDIOC_S_EXT_CTRLS, V4L2_CTRL_CLASS_CAMERA, kContrast, EINVAL, 2},
    {"OtherClassTry", VIDIOC_TRY_EXT_CTRLS, V4L2_CTRL_CLASS_CAMERA, kContrast, EINVAL, 0},
};

class Refused_Test : public Controls_Test, public testing::WithParamInterface<Refused_Case> {};
INSTANTIATE_TEST_SUITE_P(Requests, Refused_Test, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Refused_Test, RefusedRequestsChangeNothing) {
    const Refused_Case& c = GetParam();
    std::vector<v4l2_ext_control> controls(2);
    controls[0].id = kBrightness;
    controls[0].value = 5;
    controls[1].id = c.second_id;
    controls[1].value = 5;
    uint32_t error_idx = 0;
    EXPECT_EQ(ext(c.request, controls, c.which, &error_idx), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(error_idx, c.error_idx);
    EXPECT_EQ(vcam::standard_value(*model, kPuBrightness), 128) << "not even the first control is set";
}

TEST_F(Controls_Test, SettingNeedsTheHighestPriorityAndARestartBringsTheDefaultsBack) {
    int recorder = ::open("/dev/video0", O_RDWR);
    uint32_t record = V4L2_PRIORITY_RECORD;
    ASSERT_EQ(ioctl(recorder, VIDIOC_S_PRIORITY, &record), 0);
    v4l2_control ctrl{kBrightness, 50};
    EXPECT_EQ(ioctl(fd, VIDIOC_S_CTRL, &ctrl), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(ioctl(recorder, VIDIOC_S_CTRL, &ctrl), 0);
    EXPECT_EQ(vcam::standard_value(*model, kPuBrightness), 50);
    ::close(recorder);
    model->boot();  // the firmware starts again
    EXPECT_EQ(vcam::standard_value(*model, kPuBrightness), 128);
}

}  // namespace
