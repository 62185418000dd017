// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's camera terminal and processing unit: every standard control answers
// GET_INFO/LEN/MIN/MAX/RES/DEF/CUR as UVC 1.1 has it, SET_CUR lands in the camera model, values
// out of range or held by an automatic mode are refused with their error codes.
#include "model/Standard_Controls.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Control_Requests.h"
#include "Gadget_Camera_Model.h"
#include "Uvc_Device.h"
#include "model/Camera_Model.h"

namespace {

using namespace zelkora_gadget;

using gadget_test::kClassIn;
using gadget_test::kClassOut;
constexpr auto request = gadget_test::control_request;
constexpr uint8_t kCt = 1, kPu = 2;  // the camera's entity ids

// Writes the low bytes of a value, lowest first. The cast to unsigned keeps the two's complement
// pattern of a negative number: -64 in two bytes is C0 FF. The length must not exceed 8, since a
// shift by 64 or more is undefined.
std::vector<uint8_t> le(int64_t v, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return bytes;
}

// What one standard control announces. The length is that of its value in bytes, used both for the
// requests and for encoding the expected answers.
struct Control_Case {
    const char* name;
    uint8_t entity, selector, length;
    // GET_MIN, GET_MAX, GET_RES, GET_DEF: nullopt where the control does not answer the request.
    std::optional<int32_t> minimum, maximum, resolution, default_value;
};
// Makes a failing test show the control's name in place of the raw bytes of the struct.
void PrintTo(const Control_Case& c, std::ostream* os) { *os << c.name; }

// UVC 1.1 selectors; the ranges the camera announces.
const Control_Case kControls[] = {
    {"Backlight", kPu, 0x01, 2, 0, 2, 1, 1},
    {"Brightness", kPu, 0x02, 2, -64, 64, 1, 0},
    {"Contrast", kPu, 0x03, 2, 0, 64, 1, 32},
    {"Gain", kPu, 0x04, 2, 0, 100, 1, 0},
    {"PowerLine", kPu, 0x05, 1, std::nullopt, std::nullopt, std::nullopt, 1},
    {"Hue", kPu, 0x06, 2, -40, 40, 1, 0},
    {"Saturation", kPu, 0x07, 2, 0, 128, 1, 64},
    {"Sharpness", kPu, 0x08, 2, 0, 6, 1, 3},
    {"Gamma", kPu, 0x09, 2, 72, 500, 1, 100},
    {"Temperature", kPu, 0x0A, 2, 2800, 6500, 10, 4600},
    {"TemperatureAuto", kPu, 0x0B, 1, std::nullopt, std::nullopt, std::nullopt, 0},
    {"AeMode", kCt, 0x02, 1, std::nullopt, std::nullopt, 0x03, 0x02},  // auto and manual; auto
    {"AePriority", kCt, 0x03, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"ExposureAbsolute", kCt, 0x04, 4, 1, 5000, 1, 156},
};

// Holds a freshly started camera and sends it requests described by a table row, so the tests
// below work with numbers and not with setup packets. The device works on the model, which is
// therefore declared first.
class Gadget_Controls : public testing::Test {
protected:
    void SetUp() override {
        model = make_camera_model({{"chip", "SPCA2650"}});
        device = std::make_unique<Uvc_Device>(*model);
    }
    Reply ask(const Setup_Packet& s, std::vector<uint8_t> out = {}) { return device->request(s, out); }
    // Asks with the length of the control's value, also for GET_INFO, whose answer is a single
    // byte whatever length was asked for.
    Reply get(uint8_t code, const Control_Case& c) {
        return ask(request(kClassIn, code, c.entity, c.selector, c.length));
    }
    // Takes 64 bits so that a test can step past either end of a 32-bit range without overflow
    // before the value is cut to the control's length.
    Reply set(const Control_Case& c, int64_t v) {
        return ask(request(kClassOut, kSetCur, c.entity, c.selector, c.length), le(v, c.length));
    }
    // Gives the code left by the request just before it, or 0xEE when the answer holds no data.
    uint8_t error_code() {
        Reply r = ask(request(kClassIn, kGetCur, 0, 0x02, 1));  // VC_REQUEST_ERROR_CODE_CONTROL
        return r.data.empty() ? 0xEE : r.data[0];
    }
    std::unique_ptr<vcam::Camera_Model> model;
    std::unique_ptr<Uvc_Device> device;
};

class Gadget_Standard_Controls : public Gadget_Controls, public testing::WithParamInterface<Control_Case> {};
INSTANTIATE_TEST_SUITE_P(Controls, Gadget_Standard_Controls, testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Gadget_Standard_Controls, AnswersItsRequestsAsAnnounced) {
    const Control_Case& c = GetParam();
    Reply info = get(kGetInfo, c);
    ASSERT_FALSE(info.stall);
    EXPECT_EQ(info.data, std::vector<uint8_t>{0x03}) << "GET and SET";
    // GET_LEN has a length of its own, two bytes, whatever the size of the control's value.
    Reply length = ask(request(kClassIn, kGetLen, c.entity, c.selector, 2));
    ASSERT_FALSE(length.stall);
    EXPECT_EQ(length.data, le(c.length, 2));
    const struct {
        uint8_t code;
        std::optional<int32_t> value;
    } kRanges[] = {
        {kGetMin, c.minimum}, {kGetMax, c.maximum}, {kGetRes, c.resolution}, {kGetDef, c.default_value}};
    for (const auto& range : kRanges) {
        Reply r = get(range.code, c);
        // A control without this attribute must stall, and the code must blame the request and not
        // the control, which does exist.
        if (!range.value) {
            EXPECT_TRUE(r.stall) << std::hex << int(range.code);
            EXPECT_EQ(error_code(), kInvalidRequest);
            continue;
        }
        ASSERT_FALSE(r.stall) << std::hex << int(range.code);
        EXPECT_EQ(r.data, le(*range.value, c.length)) << std::hex << int(range.code);
    }
    Reply current = get(kGetCur, c);
    ASSERT_FALSE(current.stall);
    // Auto-exposure priority announces no default, so its starting value is expected to be 0.
    EXPECT_EQ(current.data, le(c.default_value.value_or(0), c.length)) << "the default after the start";
}

TEST_P(Gadget_Standard_Controls, SetCurLandsInTheModelAndOutOfRangeIsRefused) {
    const Control_Case& c = GetParam();
    // Manual white balance and exposure, so that neither holds its control.
    ASSERT_FALSE(ask(request(kClassOut, kSetCur, kPu, 0x0B, 1), {0}).stall);
    ASSERT_FALSE(ask(request(kClassOut, kSetCur, kCt, 0x02, 1), {0x01}).stall);
    const vcam::Standard_Control* control = vcam::standard_control_at(c.entity, c.selector);
    ASSERT_NE(control, nullptr);
    // Taken after the switch to manual above, so for the exposure mode it holds manual, not the
    // start value. The check after the restart has to name 0x02 for that row.
    const int32_t before = vcam::standard_value(*model, *control);
    int32_t good = 1, bad = 2;  // booleans and the exposure modes (manual; 2 is auto for AE mode)
    if (c.selector == 0x05 && c.entity == kPu) good = 2, bad = 3;        // 60 Hz; past the entries
    if (c.selector == 0x02 && c.entity == kCt) good = 0x01, bad = 0x08;  // aperture priority: not offered
    // One step past the maximum lies on the step grid: 6500 + 10 = 6510 for the temperature. The
    // refusal must therefore come from the range and not from the step check.
    if (c.minimum) good = *c.maximum, bad = *c.maximum + *c.resolution;
    ASSERT_FALSE(set(c, good).stall);
    EXPECT_EQ(error_code(), kNoError);
    EXPECT_EQ(vcam::standard_value(*model, *control), good);
    EXPECT_EQ(get(kGetCur, c).data, le(good, c.length));
    EXPECT_TRUE(set(c, bad).stall);
    EXPECT_EQ(error_code(), kOutOfRange);
    // A refused value leaves the earlier one in place.
    EXPECT_EQ(vcam::standard_value(*model, *control), good);
    if (c.minimum) {
        // For a range starting at 0 this sends -1, as FF FF in two bytes, and for Hue it sends
        // -41.
        EXPECT_TRUE(set(c, int64_t{*c.minimum} - 1).stall) << "below the range";
        EXPECT_EQ(error_code(), kOutOfRange);
        // Of the rows with a range, this holds for the temperature alone. 2801 lies inside 2800 to
        // 6500 but not on a step of 10, which has a different code from out of range.
        if (*c.resolution > 1) {
            EXPECT_TRUE(set(c, *c.minimum + 1).stall) << "off the steps";
            EXPECT_EQ(error_code(), kInvalidValue);
        }
    }
    // Starting the camera again must drop both the value set here and the manual modes.
    model->boot();
    EXPECT_EQ(vcam::standard_value(*model, *control), c.entity == kCt && c.selector == 0x02 ? 0x02 : before)
        << "back to the default at every start";
}

using Gadget_Automatic_Modes = Gadget_Controls;

// Each refused value is a valid one for its control, so the automatic mode is the sole reason for
// the stall. The same 300 is refused first and accepted once exposure is manual.
TEST_F(Gadget_Automatic_Modes, AnAutomaticModeRefusesItsManualControlWithWrongState) {
    const Control_Case temperature = kControls[9], exposure = kControls[13];
    // The rows are picked by position, so a reordered table stops the test here.
    ASSERT_EQ(temperature.selector, 0x0A);
    ASSERT_EQ(exposure.selector, 0x04);
    // Auto exposure is the camera's default; white balance starts manual.
    EXPECT_TRUE(set(exposure, 300).stall);
    EXPECT_EQ(error_code(), kWrongState);
    // 3000 is accepted while white balance is still manual and serves below as the value that must
    // survive.
    ASSERT_FALSE(set(temperature, 3000).stall);
    ASSERT_FALSE(ask(request(kClassOut, kSetCur, kPu, 0x0B, 1), {1}).stall);
    EXPECT_TRUE(set(temperature, 3100).stall);
    EXPECT_EQ(error_code(), kWrongState);
    // Automatic mode refuses the write but still answers reads, here with B8 0B for 3000.
    EXPECT_EQ(get(kGetCur, temperature).data, le(3000, 2));
    // Leaving automatic mode must release the control at once, without a restart.
    ASSERT_FALSE(ask(request(kClassOut, kSetCur, kCt, 0x02, 1), {0x01}).stall);  // manual exposure
    ASSERT_FALSE(set(exposure, 300).stall);
    EXPECT_EQ(get(kGetCur, exposure).data, le(300, 4));
}

}  // namespace
