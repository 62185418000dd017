// SPDX-License-Identifier: LicenseRef-zelkora
// The capture node's controls as uvcvideo maps the camera terminal and the processing unit:
// listing with classes, menus, reading, setting (rounded and clamped) and trying them, the
// automatic modes that hold their manual controls, and what the camera holds afterwards. The
// numbers and names are V4L2's and uvcvideo's as the real-kernel tier showed them.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Vcam_Fixture.h"
#include "model/Standard_Controls.h"

namespace {

using zelkora_test::Vcam_Test;

// V4L2 ids (videodev2.h, v4l2-controls.h).
constexpr uint32_t kUserClass = 0x00980001, kCameraClass = 0x009a0001;
// Enumeration goes by rising id, so these numbers also fix the order of the listing. The hue's
// automatic mode is one this camera does not have; the tests use it as the unknown control.
constexpr uint32_t kBrightness = 0x00980900, kContrast = 0x00980901, kSaturation = 0x00980902,
                   kHue = 0x00980903, kAutoWhiteBalance = 0x0098090c, kGamma = 0x00980910, kGain = 0x00980913,
                   kPowerLineFrequency = 0x00980918, kHueAuto = 0x00980919,
                   kWhiteBalanceTemperature = 0x0098091a, kSharpness = 0x0098091b,
                   kBacklightCompensation = 0x0098091c;
// These ids are above all the user ones, which puts the camera class after the user class in the
// listing.
constexpr uint32_t kExposureAuto = 0x009a0901, kExposureAbsolute = 0x009a0902,
                   kExposureAutoPriority = 0x009a0903;
constexpr uint32_t kTypeInteger = 1, kTypeBoolean = 2, kTypeMenu = 3, kTypeClass = 6;
constexpr uint32_t kInactive = 0x10, kClassFlags = 0x44;  // class: read-only and write-only
// Set in an id, this bit asks for the first control above that id instead of the one with exactly
// that id.
constexpr uint32_t kNext = 0x80000000;                    // V4L2_CTRL_FLAG_NEXT_CTRL
// UVC entities of the camera and their control selectors.
constexpr uint8_t kCt = 1, kPu = 2;

// The camera's value of a control, by UVC entity and selector.
int32_t camera_value(const vcam::Camera_Model& model, uint8_t entity, uint8_t selector) {
    // Reads the model directly and not through the descriptor, so a test can tell what the driver
    // answers from what the camera holds. The two may differ in value: automatic exposure is menu
    // index 0 in V4L2 but 0x02 in the camera.
    const vcam::Standard_Control* c = vcam::standard_control_at(entity, selector);
    EXPECT_NE(c, nullptr) << int(entity) << ":" << int(selector);
    // A function that returns a value cannot use ASSERT, so an unknown selector is reported above
    // and then yields a number that no test expects, instead of a null dereference.
    return c == nullptr ? -99999 : vcam::standard_value(model, *c);
}

// Each test gets its own camera at its starting values and one open descriptor, so a control set
// in one test does not carry over to another.
class Controls_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        model = &add_camera();
        fd = ::open("/dev/video0", O_RDWR);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use fd
        // without checking it.
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        ::close(fd);
        Vcam_Test::TearDown();
    }
    // Sends a whole list of controls in one request. The driver writes its values into the
    // caller's vector through the data pointer. A which of 0 allows controls of mixed classes; a
    // class id limits the request to that class.
    int ext(unsigned long request, std::vector<v4l2_ext_control>& controls, uint32_t which,
            uint32_t* error_idx) {
        v4l2_ext_controls c{};
        c.which = which;
        c.count = static_cast<uint32_t>(controls.size());
        c.controls = controls.data();
        // A value no request here could produce, so a driver that left the field untouched would
        // fail the checks on it.
        c.error_idx = 0xDEAD;
        int result = ioctl(fd, request, &c);
        *error_idx = c.error_idx;
        return result;
    }
    // The driver writes the adjusted value back into the structure, and held receives it. Asking
    // for a brightness of 65 hands back 64.
    int set(uint32_t id, int32_t value, int32_t* held = nullptr) {
        v4l2_control c{id, value};
        int result = ioctl(fd, VIDIOC_S_CTRL, &c);
        if (held != nullptr) *held = c.value;
        return result;
    }
    // The starting value lies outside the range of the controls listed here, so a read that
    // reports success without filling in the value shows up in the caller's comparison.
    int32_t get(uint32_t id) {
        v4l2_control c{id, -12345};
        EXPECT_EQ(ioctl(fd, VIDIOC_G_CTRL, &c), 0) << std::hex << id;
        return c.value;
    }
    // The flags are asked for afresh on each call because they change while the camera runs:
    // switching an automatic mode sets or clears the inactive flag of its manual control.
    uint32_t flags(uint32_t id) {
        v4l2_queryctrl q{};
        q.id = id;
        EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), 0) << std::hex << id;
        return q.flags;
    }
    vcam::Camera_Model* model = nullptr;
    int fd = -1;
};

// One row is the full answer to a query, with the flags as they are at the start. Class headings
// are rows too, with an empty range. Rows must stand in the order of enumeration, because the test
// compares them by position.
struct Listed {
    uint32_t id, type;
    const char* name;
    int32_t minimum, maximum, step, default_value;
    uint32_t flags;
};

// What uvcvideo lists for the camera, classes before their controls, at the camera's start.
const Listed kListing[] = {
    {kUserClass, kTypeClass, "User Controls", 0, 0, 0, 0, kClassFlags},
    {kBrightness, kTypeInteger, "Brightness", -64, 64, 1, 0, 0},
    {kContrast, kTypeInteger, "Contrast", 0, 64, 1, 32, 0},
    {kSaturation, kTypeInteger, "Saturation", 0, 128, 1, 64, 0},
    {kHue, kTypeInteger, "Hue", -40, 40, 1, 0, 0},
    {kAutoWhiteBalance, kTypeBoolean, "White Balance, Automatic", 0, 1, 1, 0, 0},
    {kGamma, kTypeInteger, "Gamma", 72, 500, 1, 100, 0},
    {kGain, kTypeInteger, "Gain", 0, 100, 1, 0, 0},
    {kPowerLineFrequency, kTypeMenu, "Power Line Frequency", 0, 2, 1, 1, 0},
    {kWhiteBalanceTemperature, kTypeInteger, "White Balance Temperature", 2800, 6500, 10, 4600, 0},
    {kSharpness, kTypeInteger, "Sharpness", 0, 6, 1, 3, 0},
    {kBacklightCompensation, kTypeInteger, "Backlight Compensation", 0, 2, 1, 1, 0},
    {kCameraClass, kTypeClass, "Camera Controls", 0, 0, 0, 0, kClassFlags},
    {kExposureAuto, kTypeMenu, "Auto Exposure", 0, 3, 1, 0, 0},
    {kExposureAbsolute, kTypeInteger, "Exposure Time, Absolute", 1, 5000, 1, 156, kInactive},
    {kExposureAutoPriority, kTypeBoolean, "Exposure, Dynamic Framerate", 0, 1, 1, 0, 0},
};

TEST_F(Controls_Test, EnumerationListsEveryClassAndControlAsUvcvideoDoes) {
    size_t n = 0;
    v4l2_queryctrl q{};
    v4l2_query_ext_ctrl e{};
    // The driver replaces the id by that of the control it found, and setting the bit again asks
    // for the one after it. So 0x80000000 finds 0x00980001, and 0x80980001 then finds brightness.
    // Both structures advance together, so the two queries stay on the same control.
    for (q.id = kNext, e.id = kNext; ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0;
         q.id |= kNext, e.id |= kNext, ++n) {
        // Stops before the table is read past its end if the driver lists more than expected.
        ASSERT_LT(n, std::size(kListing)) << std::hex << q.id;
        const Listed& l = kListing[n];
        EXPECT_EQ(q.id, l.id) << n;
        EXPECT_EQ(q.type, l.type) << n;
        EXPECT_STREQ(reinterpret_cast<const char*>(q.name), l.name) << n;
        EXPECT_EQ(q.minimum, l.minimum) << l.name;
        EXPECT_EQ(q.maximum, l.maximum) << l.name;
        EXPECT_EQ(q.step, l.step) << l.name;
        EXPECT_EQ(q.default_value, l.default_value) << l.name;
        EXPECT_EQ(q.flags, l.flags) << l.name;
        // The extended query says the same, with one 4-byte element.
        ASSERT_EQ(ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &e), 0) << l.name;
        EXPECT_EQ(e.id, l.id);
        EXPECT_EQ(e.type, l.type);
        EXPECT_EQ(e.minimum, l.minimum);
        EXPECT_EQ(e.maximum, l.maximum);
        EXPECT_EQ(e.default_value, l.default_value);
        EXPECT_EQ(e.flags, l.flags);
        EXPECT_EQ(e.elem_size, 4u);
        EXPECT_EQ(e.elems, 1u);
        // Each is found by its own id too.
        v4l2_queryctrl direct{};
        direct.id = l.id;
        ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &direct), 0) << l.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(direct.name), l.name);
    }
    EXPECT_EQ(errno, EINVAL);
    // Catches the opposite case, a listing that ends early; the loop alone would accept it, since
    // the rows that did come all matched.
    EXPECT_EQ(n, std::size(kListing));
    // Between the last user control and the first camera control comes the camera class.
    q.id = kHueAuto | kNext;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
    EXPECT_EQ(q.id, kWhiteBalanceTemperature);
    q.id = kBacklightCompensation | kNext;
    ASSERT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
    EXPECT_EQ(q.id, kCameraClass);
    // The last two are the class ids without their final 1, so they must not be taken for the
    // class headings at 0x00980001 and 0x009a0001.
    for (uint32_t absent : {0u, kHueAuto, 0x009a090au /* focus */, 0x00980000u, 0x009a0000u}) {
        q.id = absent;
        EXPECT_EQ(ioctl(fd, VIDIOC_QUERYCTRL, &q), -1) << std::hex << absent;
        EXPECT_EQ(errno, EINVAL);
    }
}

// One menu index and the entry expected for it. An index within the control's range can still be
// refused: the exposure mode goes up to 3, but 2 and 3 are not offered. Controls that are not
// menus refuse index 0 too.
struct Menu_Case {
    uint32_t id, index;
    const char* name;  // nullptr: refused (EINVAL)
};

// Power line frequency: the UVC 1.1 entries. Auto exposure: only the modes GET_RES offers.
const Menu_Case kMenus[] = {
    {kPowerLineFrequency, 0, "Disabled"},
    {kPowerLineFrequency, 1, "50 Hz"},
    {kPowerLineFrequency, 2, "60 Hz"},
    {kPowerLineFrequency, 3, nullptr},
    {kExposureAuto, 0, "Auto Mode"},
    {kExposureAuto, 1, "Manual Mode"},
    {kExposureAuto, 2, nullptr},
    {kExposureAuto, 3, nullptr},
    {kExposureAuto, 4, nullptr},
    {kExposureAuto, 0xFFFFFFFF, nullptr},
    {kBrightness, 0, nullptr},
    {kAutoWhiteBalance, 0, nullptr},
    {kHueAuto, 0, nullptr},
};

TEST_F(Controls_Test, MenusNameTheirOfferedEntries) {
    for (const auto& c : kMenus) {
        v4l2_querymenu m{};
        m.id = c.id;
        m.index = c.index;
        // Filled with a non-zero value so that the check for 0 below proves the driver cleared it.
        m.reserved = 0xDEAD;
        const int result = ioctl(fd, VIDIOC_QUERYMENU, &m);
        if (c.name == nullptr) {
            EXPECT_EQ(result, -1) << std::hex << c.id << " " << c.index;
            EXPECT_EQ(errno, EINVAL);
            // A refused query has no name or index worth comparing, so the remaining checks are
            // skipped.
            continue;
        }
        ASSERT_EQ(result, 0) << std::hex << c.id << " " << c.index;
        EXPECT_STREQ(reinterpret_cast<const char*>(m.name), c.name);
        EXPECT_EQ(m.id, c.id);
        EXPECT_EQ(m.index, c.index);
        EXPECT_EQ(m.reserved, 0u);
    }
}

struct Set_Case {
    const char* name;
    uint32_t id;
    // Where the camera keeps the same control: the unit and the selector within it. They must name
    // the control that id names, or the checks would look at a different value.
    uint8_t entity, selector;
    // Contrast has no negative range, so its value is taken as unsigned: -1 becomes 0xFFFFFFFF and
    // is clamped to 64. Brightness is signed, so -65 is clamped to -64.
    int32_t asked;
    int error;       // 0: taken
    // For the temperature, rounding counts steps of 10 from the minimum of 2800. Asking for 3004
    // is 204 above it and gives 3000; 3005 is 205 above it and gives 3010. In refused rows this is
    // the value from the camera's start, since nothing changed.
    int32_t held;    // V4L2 value afterwards (taken: also the value handed back)
    int32_t camera;  // the camera's UVC value afterwards
};
// googletest finds this by argument type and prints the row's name for a failing case instead of
// its bytes.
void PrintTo(const Set_Case& c, std::ostream* os) { *os << c.name; }

// Integers are rounded to the step and clamped, as signed or unsigned values by the control;
// booleans are clamped; a menu index outside the menu is ERANGE, one not offered EINVAL.
const Set_Case kSets[] = {
    {"BrightnessInRange", kBrightness, kPu, 0x02, 7, 0, 7, 7},
    {"BrightnessBelow", kBrightness, kPu, 0x02, -65, 0, -64, -64},
    {"BrightnessAbove", kBrightness, kPu, 0x02, 65, 0, 64, 64},
    {"ContrastNegativeIsHuge", kContrast, kPu, 0x03, -1, 0, 64, 64},
    {"ContrastLargest", kContrast, kPu, 0x03, 0x7FFFFFFF, 0, 64, 64},
    {"SaturationAbove", kSaturation, kPu, 0x07, 129, 0, 128, 128},
    {"HueBelow", kHue, kPu, 0x06, -41, 0, -40, -40},
    {"GammaBelow", kGamma, kPu, 0x09, 0, 0, 72, 72},
    {"GainAbove", kGain, kPu, 0x04, 101, 0, 100, 100},
    {"SharpnessAbove", kSharpness, kPu, 0x08, 7, 0, 6, 6},
    {"BacklightAbove", kBacklightCompensation, kPu, 0x01, 3, 0, 2, 2},
    {"TemperatureRoundsDown", kWhiteBalanceTemperature, kPu, 0x0A, 3004, 0, 3000, 3000},
    {"TemperatureRoundsUp", kWhiteBalanceTemperature, kPu, 0x0A, 3005, 0, 3010, 3010},
    {"TemperatureBelow", kWhiteBalanceTemperature, kPu, 0x0A, 1000, 0, 2800, 2800},
    {"AutoWhiteBalanceClamped", kAutoWhiteBalance, kPu, 0x0B, 5, 0, 1, 1},
    {"AutoWhiteBalanceNegative", kAutoWhiteBalance, kPu, 0x0B, -1, 0, 0, 0},
    {"PowerLine60Hz", kPowerLineFrequency, kPu, 0x05, 2, 0, 2, 2},
    {"PowerLineDisabled", kPowerLineFrequency, kPu, 0x05, 0, 0, 0, 0},
    {"PowerLinePastTheMenu", kPowerLineFrequency, kPu, 0x05, 3, ERANGE, 1, 1},
    {"PowerLineNegative", kPowerLineFrequency, kPu, 0x05, -1, ERANGE, 1, 1},
    {"ExposureManual", kExposureAuto, kCt, 0x02, 1, 0, 1, 0x01},
    {"ExposureShutterPriorityNotOffered", kExposureAuto, kCt, 0x02, 2, EINVAL, 0, 0x02},
    {"ExposureAperturePriorityNotOffered", kExposureAuto, kCt, 0x02, 3, EINVAL, 0, 0x02},
    {"ExposurePastTheMenu", kExposureAuto, kCt, 0x02, 4, ERANGE, 0, 0x02},
    {"DynamicFramerateClamped", kExposureAutoPriority, kCt, 0x03, 2, 0, 1, 1},
};

// Every row runs through both tests below, once set and once merely tried, each time on a new
// camera. That is why refused rows can name the starting values as the ones still held.
class Set_Test : public Controls_Test, public testing::WithParamInterface<Set_Case> {};
INSTANTIATE_TEST_SUITE_P(Values, Set_Test, testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Set_Test, SetControlHoldsTheAdjustedValueInTheCamera) {
    const Set_Case& c = GetParam();
    int32_t handed_back = 0;
    if (c.error == 0) {
        ASSERT_EQ(set(c.id, c.asked, &handed_back), 0);
        EXPECT_EQ(handed_back, c.held);
    } else {
        EXPECT_EQ(set(c.id, c.asked), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Checked after a refusal as well as after success. The driver's answer and the camera's own
    // value are compared separately, so a driver that reported a value it had not sent on would be
    // caught.
    EXPECT_EQ(get(c.id), c.held);
    EXPECT_EQ(camera_value(*model, c.entity, c.selector), c.camera);
}

TEST_P(Set_Test, TryAdjustsTheValueAndLeavesTheCameraAlone) {
    const Set_Case& c = GetParam();
    std::vector<v4l2_ext_control> controls(1);
    controls[0].id = c.id;
    controls[0].value = c.asked;
    // Taken from the camera before the try, so the final comparison needs no column of its own in
    // the table.
    const int32_t before = camera_value(*model, c.entity, c.selector);
    uint32_t error_idx = 0;
    if (c.error == 0) {
        ASSERT_EQ(ext(VIDIOC_TRY_EXT_CTRLS, controls, 0, &error_idx), 0);
        // A try writes the adjusted value back just as a set does, so a client can learn the
        // rounding and clamping beforehand.
        EXPECT_EQ(controls[0].value, c.held);
        EXPECT_EQ(error_idx, 0u);
    } else {
        EXPECT_EQ(ext(VIDIOC_TRY_EXT_CTRLS, controls, 0, &error_idx), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(error_idx, 0u) << "the control that was refused";
    }
    EXPECT_EQ(camera_value(*model, c.entity, c.selector), before);
}

TEST_F(Controls_Test, AutomaticModesHoldTheirManualControls) {
    // Automatic white balance: the temperature is inactive and cannot be set, only tried.
    ASSERT_EQ(set(kAutoWhiteBalance, 1), 0);
    EXPECT_EQ(flags(kWhiteBalanceTemperature), kInactive);
    EXPECT_EQ(set(kWhiteBalanceTemperature, 3000), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(camera_value(*model, kPu, 0x0A), 4600);
    std::vector<v4l2_ext_control> tried(1);
    tried[0].id = kWhiteBalanceTemperature;
    tried[0].value = 3000;
    uint32_t error_idx = 0;
    // Trying checks the value and not whether the control is held, so it succeeds where the set
    // above got EACCES.
    EXPECT_EQ(ext(VIDIOC_TRY_EXT_CTRLS, tried, 0, &error_idx), 0);
    ASSERT_EQ(set(kAutoWhiteBalance, 0), 0);
    EXPECT_EQ(flags(kWhiteBalanceTemperature), 0u);
    ASSERT_EQ(set(kWhiteBalanceTemperature, 3000), 0);
    EXPECT_EQ(camera_value(*model, kPu, 0x0A), 3000);

    // Auto exposure (the default): the exposure time is the camera's until the same request
    // or an earlier one makes the mode manual; its last mention in the request counts.
    EXPECT_EQ(flags(kExposureAbsolute), kInactive);
    EXPECT_EQ(set(kExposureAbsolute, 300), -1);
    EXPECT_EQ(errno, EACCES);
    std::vector<v4l2_ext_control> both(2);
    both[0].id = kExposureAbsolute;
    both[0].value = 300;
    both[1].id = kExposureAuto;
    // Naming the mode does not help when it asks for automatic again: the time is still held after
    // the request. The refusal comes before the camera is touched, which the index of 2, the size
    // of the request, tells.
    both[1].value = 0;
    EXPECT_EQ(ext(VIDIOC_S_EXT_CTRLS, both, V4L2_CTRL_CLASS_CAMERA, &error_idx), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(error_idx, 2u);
    both[1].value = 1;  // manual
    // The time stands before the mode in the list and is still accepted, because the check looks
    // at the mode the whole request would leave behind.
    ASSERT_EQ(ext(VIDIOC_S_EXT_CTRLS, both, V4L2_CTRL_CLASS_CAMERA, &error_idx), 0);
    EXPECT_EQ(camera_value(*model, kCt, 0x04), 300);
    EXPECT_EQ(camera_value(*model, kCt, 0x02), 0x01);
    EXPECT_EQ(flags(kExposureAbsolute), 0u);
}

TEST_F(Controls_Test, ARequestReachesTheCameraInTheDescriptorsOrder) {
    // The camera takes a request's controls unit by unit (processing unit, then camera
    // terminal), each unit's in the order of its bmControls bits: white balance temperature
    // (bit 6) before its automatic mode (bit 12), so it arrives while the camera still holds it.
    ASSERT_EQ(set(kAutoWhiteBalance, 1), 0);
    std::vector<v4l2_ext_control> controls(4);
    // The initialisers are id, size, the reserved word and the value.
    controls[0] = {kBrightness, 0, {0}, {20}};
    controls[1] = {kWhiteBalanceTemperature, 0, {0}, {3100}};
    controls[2] = {kAutoWhiteBalance, 0, {0}, {0}};
    controls[3] = {kGain, 0, {0}, {21}};
    uint32_t error_idx = 0;
    // The driver's own check passes, since the request also turns the automatic mode off. The
    // camera then gets the temperature first and refuses it. What was sent before stays set, so a
    // request that fails in this way can be half done.
    EXPECT_EQ(ext(VIDIOC_S_EXT_CTRLS, controls, 0, &error_idx), -1);
    EXPECT_EQ(errno, EILSEQ) << "the camera's wrong-state answer";
    // Here the index is a position in the caller's list, the temperature's, unlike the count that
    // marks a request refused as a whole.
    EXPECT_EQ(error_idx, 1u) << "the refused control";
    EXPECT_EQ(camera_value(*model, kPu, 0x02), 20) << "brightness (bit 0) went before";
    EXPECT_EQ(camera_value(*model, kPu, 0x0A), 4600);
    EXPECT_EQ(camera_value(*model, kPu, 0x0B), 1);
    EXPECT_EQ(camera_value(*model, kPu, 0x04), 0) << "gain (bit 9) comes after the refusal";

    // The exposure mode (bit 1) goes before the exposure time (bit 3), and the processing
    // unit before both.
    controls[0] = {kGain, 0, {0}, {22}};
    controls[1] = {kExposureAbsolute, 0, {0}, {400}};
    controls[2] = {kExposureAuto, 0, {0}, {1}};
    controls[3] = {kBrightness, 0, {0}, {23}};
    // The camera receives brightness, gain, exposure mode and exposure time, in that order,
    // although the list has them as gain, time, mode and brightness. With the mode already manual,
    // the time is accepted.
    ASSERT_EQ(ext(VIDIOC_S_EXT_CTRLS, controls, 0, &error_idx), 0);
    EXPECT_EQ(error_idx, 0u);
    EXPECT_EQ(camera_value(*model, kCt, 0x04), 400);
    EXPECT_EQ(camera_value(*model, kPu, 0x04), 22);
    EXPECT_EQ(camera_value(*model, kPu, 0x02), 23);

    // A control named twice takes its last value.
    std::vector<v4l2_ext_control> twice(2);
    twice[0] = {kBrightness, 0, {0}, {24}};
    twice[1] = {kBrightness, 0, {0}, {25}};
    ASSERT_EQ(ext(VIDIOC_S_EXT_CTRLS, twice, 0, &error_idx), 0);
    EXPECT_EQ(camera_value(*model, kPu, 0x02), 25);
}

TEST_F(Controls_Test, ExtendedReadsOfCurrentAndDefaultValues) {
    // Two controls are moved off their defaults first, so that reading current values and reading
    // defaults must give different answers.
    ASSERT_EQ(set(kBrightness, 10), 0);
    ASSERT_EQ(set(kPowerLineFrequency, 2), 0);
    std::vector<v4l2_ext_control> controls(4);
    controls[0].id = kBrightness;
    controls[1].id = kPowerLineFrequency;
    controls[2].id = kExposureAuto;
    controls[3].id = kExposureAutoPriority;
    uint32_t error_idx = 0;
    ASSERT_EQ(ext(VIDIOC_G_EXT_CTRLS, controls, 0, &error_idx), 0);
    EXPECT_EQ(error_idx, 0u);
    EXPECT_EQ(controls[0].value, 10);
    EXPECT_EQ(controls[1].value, 2);
    EXPECT_EQ(controls[2].value, 0) << "Auto Mode";
    EXPECT_EQ(controls[3].value, 0);
    // The same vector is used again, so the 10 and the 2 read before have to be overwritten by the
    // defaults 0 and 1.
    ASSERT_EQ(ext(VIDIOC_G_EXT_CTRLS, controls, V4L2_CTRL_WHICH_DEF_VAL, &error_idx), 0);
    EXPECT_EQ(error_idx, 4u) << "uvcvideo leaves it past the request for defaults";
    EXPECT_EQ(controls[0].value, 0);
    EXPECT_EQ(controls[1].value, 1) << "50 Hz";
    EXPECT_EQ(controls[2].value, 0);
    EXPECT_EQ(controls[3].value, 0);
    // The refusal is for the kind of request, not for a value: the defaults just read are all
    // valid settings.
    EXPECT_EQ(ext(VIDIOC_S_EXT_CTRLS, controls, V4L2_CTRL_WHICH_DEF_VAL, &error_idx), -1)
        << "defaults cannot be set";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(error_idx, 4u);
}

// A request of two controls that has to fail. An error_idx of 2 is the size of the request and
// points at no control; 1 is the second control.
struct Refused_Case {
    const char* name;
    unsigned long request;
    // With a class given, both controls must belong to it. Under the user class the exposure mode
    // is the stranger; under the camera class it is the brightness in front.
    uint32_t which;
    uint32_t second_id;  // the first control is brightness
    int32_t second_value;
    int error;
    uint32_t error_idx;
};
// Prints the row's name for a failing case, as the function for the setting cases does.
void PrintTo(const Refused_Case& c, std::ostream* os) { *os << c.name; }

// error_idx: past the request when the whole of it is refused, at the control when TRY is.
const Refused_Case kRefusals[] = {
    {"GetUnknown", VIDIOC_G_EXT_CTRLS, 0, kHueAuto, 0, EINVAL, 2},
    {"SetUnknown", VIDIOC_S_EXT_CTRLS, 0, kHueAuto, 0, EINVAL, 2},
    {"TryUnknown", VIDIOC_TRY_EXT_CTRLS, 0, kHueAuto, 0, EINVAL, 1},
    {"GetTheClass", VIDIOC_G_EXT_CTRLS, 0, kUserClass, 0, EACCES, 2},
    {"SetTheClass", VIDIOC_S_EXT_CTRLS, 0, kCameraClass, 0, EACCES, 2},
    {"TryTheClass", VIDIOC_TRY_EXT_CTRLS, 0, kUserClass, 0, EACCES, 1},
    {"OtherClassGet", VIDIOC_G_EXT_CTRLS, V4L2_CTRL_CLASS_USER, kExposureAuto, 0, EINVAL, 2},
    {"OtherClassSet", VIDIOC_S_EXT_CTRLS, V4L2_CTRL_CLASS_CAMERA, kExposureAuto, 0, EINVAL, 2},
    {"OtherClassTry", VIDIOC_TRY_EXT_CTRLS, V4L2_CTRL_CLASS_USER, kExposureAuto, 0, EINVAL, 1},
    {"SetMenuPastTheEnd", VIDIOC_S_EXT_CTRLS, 0, kPowerLineFrequency, 5, ERANGE, 2},
    {"TryMenuPastTheEnd", VIDIOC_TRY_EXT_CTRLS, 0, kPowerLineFrequency, 5, ERANGE, 1},
    {"SetModeNotOffered", VIDIOC_S_EXT_CTRLS, 0, kExposureAuto, 3, EINVAL, 2},
    {"SetHeldByAutomaticMode", VIDIOC_S_EXT_CTRLS, 0, kExposureAbsolute, 100, EACCES, 2},
};

// A fixture of its own, because the parameter type differs from that of the setting cases; the
// camera and the descriptor come from the shared base.
class Refused_Test : public Controls_Test, public testing::WithParamInterface<Refused_Case> {};
INSTANTIATE_TEST_SUITE_P(Requests, Refused_Test, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Refused_Test, RefusedRequestsChangeNothing) {
    const Refused_Case& c = GetParam();
    std::vector<v4l2_ext_control> controls(2);
    controls[0].id = kBrightness;
    // Brightness starts at 0, so if the first control got through before the refusal, the camera
    // would hold 5 and the last check would fail.
    controls[0].value = 5;
    controls[1].id = c.second_id;
    controls[1].value = c.second_value;
    uint32_t error_idx = 0;
    EXPECT_EQ(ext(c.request, controls, c.which, &error_idx), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(error_idx, c.error_idx);
    EXPECT_EQ(camera_value(*model, kPu, 0x02), 0) << "not even the first control is set";
}

TEST_F(Controls_Test, SettingNeedsTheHighestPriorityAndARestartBringsTheDefaultsBack) {
    int recorder = ::open("/dev/video0", O_RDWR);
    uint32_t record = V4L2_PRIORITY_RECORD;
    // Priority belongs to the open file. The fixture's descriptor stays at the default, which is
    // lower, so its set is refused with EBUSY while the recorder's goes through.
    ASSERT_EQ(ioctl(recorder, VIDIOC_S_PRIORITY, &record), 0);
    v4l2_control ctrl{kBrightness, 50};
    EXPECT_EQ(ioctl(fd, VIDIOC_S_CTRL, &ctrl), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(ioctl(recorder, VIDIOC_S_CTRL, &ctrl), 0);
    // Moves the exposure mode off its starting value, so that the check after the restart can tell
    // a reset from a mode that had stayed automatic.
    v4l2_control mode{kExposureAuto, 1};
    ASSERT_EQ(ioctl(recorder, VIDIOC_S_CTRL, &mode), 0);
    EXPECT_EQ(camera_value(*model, kPu, 0x02), 50);
    ::close(recorder);
    // The model object stays the same one, so the pointer remains usable, and the values are read
    // from it directly without asking the descriptor opened before the restart.
    model->boot();  // the firmware starts again
    EXPECT_EQ(camera_value(*model, kPu, 0x02), 0);
    EXPECT_EQ(camera_value(*model, kCt, 0x02), 0x02) << "auto exposure again";
}

}  // namespace
