// SPDX-License-Identifier: LicenseRef-zelkora
// The camera terminal's and processing unit's controls and their values.
#include "model/Standard_Controls.h"

#include <linux/videodev2.h>

#include "model/Camera_Model.h"
#include "model/Usb_Descriptors.h"

namespace vcam {

namespace {

using usb::kCameraTerminal;
using usb::kProcessingUnit;

// UVC 1.1 control selectors.
constexpr uint8_t kPuBacklightCompensation = 0x01, kPuBrightness = 0x02, kPuContrast = 0x03, kPuGain = 0x04,
                  kPuPowerLineFrequency = 0x05, kPuHue = 0x06, kPuSaturation = 0x07, kPuSharpness = 0x08,
                  kPuGamma = 0x09, kPuWhiteBalanceTemperature = 0x0A, kPuWhiteBalanceTemperatureAuto = 0x0B;
// Selectors are unique only within one entity: 0x02 is the AE mode on the camera terminal but
// brightness on the processing unit. Lookups and stored values therefore use the pair of entity
// and selector.
constexpr uint8_t kCtAeMode = 0x02, kCtAePriority = 0x03, kCtExposureTimeAbsolute = 0x04;

// The AE mode's bits (UVC) in the order of V4L2's exposure menu.
constexpr int32_t kAeManual = 0x01, kAeAuto = 0x02, kAeShutterPriority = 0x04, kAeAperturePriority = 0x08;

}  // namespace

// Built on the first call and never changed, so the pointers the two lookups return stay valid. A
// row's last two values name the control that can take it over and that control's manual setting;
// 0 and 0 mean it has none. For the AE mode, the resolution is the mask of modes on offer: the
// menu names four, but 0x03 admits only automatic and manual.
const std::vector<Standard_Control>& standard_controls() {
    using T = Control_Type;
    // A small ISP's sensor pipeline: exposure in 100 us units up to half a second, white balance
    // from tungsten to daylight, automatic or manual exposure (the lens is fixed: no priority
    // modes). v4l2-compliance 1.22 takes uvcvideo's refusal to set a control its automatic mode
    // holds for a failure, and leaves each control at its default or, for a menu, at its last
    // entry: white balance starts manual, and Manual Mode is the exposure menu's last entry.
    static const std::vector<Standard_Control> controls = {
        {kProcessingUnit,
         kPuBrightness,
         0,
         2,
         kAnswersRange,
         T::Signed,
         V4L2_CID_BRIGHTNESS,
         "Brightness",
         -64,
         64,
         1,
         0,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuContrast,
         1,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_CONTRAST,
         "Contrast",
         0,
         64,
         1,
         32,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuSaturation,
         3,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_SATURATION,
         "Saturation",
         0,
         128,
         1,
         64,
         {},
         0,
         0},
        // No hue auto control here: hue is always the user's.
        {kProcessingUnit,
         kPuHue,
         2,
         2,
         kAnswersRange,
         T::Signed,
         V4L2_CID_HUE,
         "Hue",
         -40,
         40,
         1,
         0,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuWhiteBalanceTemperatureAuto,
         12,
         1,
         kAnswersDef,
         T::Boolean,
         V4L2_CID_AUTO_WHITE_BALANCE,
         "White Balance, Automatic",
         0,
         1,
         1,
         0,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuGamma,
         5,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_GAMMA,
         "Gamma",
         72,
         500,
         1,
         100,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuGain,
         9,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_GAIN,
         "Gain",
         0,
         100,
         1,
         0,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuPowerLineFrequency,
         10,
         1,
         kAnswersDef,
         T::Enum,
         V4L2_CID_POWER_LINE_FREQUENCY,
         "Power Line Frequency",
         0,
         2,
         1,
         1,
         {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}},
         0,
         0},
        {kProcessingUnit,
         kPuWhiteBalanceTemperature,
         6,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_WHITE_BALANCE_TEMPERATURE,
         "White Balance Temperature",
         2800,
         6500,
         10,
         4600,
         {},
         V4L2_CID_AUTO_WHITE_BALANCE,
         0},
        {kProcessingUnit,
         kPuSharpness,
         4,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_SHARPNESS,
         "Sharpness",
         0,
         6,
         1,
         3,
         {},
         0,
         0},
        {kProcessingUnit,
         kPuBacklightCompensation,
         8,
         2,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_BACKLIGHT_COMPENSATION,
         "Backlight Compensation",
         0,
         2,
         1,
         1,
         {},
         0,
         0},
        {kCameraTerminal,
         kCtAeMode,
         1,
         1,
         kAnswersRes | kAnswersDef,
         T::Bitmask,
         V4L2_CID_EXPOSURE_AUTO,
         "Auto Exposure",
         0,
         0,
         kAeAuto | kAeManual,
         kAeAuto,
         {{kAeAuto, "Auto Mode"},
          {kAeManual, "Manual Mode"},
          {kAeShutterPriority, "Shutter Priority Mode"},
          {kAeAperturePriority, "Aperture Priority Mode"}},
         0,
         0},
        {kCameraTerminal,
         kCtExposureTimeAbsolute,
         3,
         4,
         kAnswersRange,
         T::Unsigned,
         V4L2_CID_EXPOSURE_ABSOLUTE,
         "Exposure Time, Absolute",
         1,
         5000,
         1,
         156,
         {},
         V4L2_CID_EXPOSURE_AUTO,
         V4L2_EXPOSURE_MANUAL},
        {kCameraTerminal,
         kCtAePriority,
         2,
         1,
         0,
         T::Boolean,
         V4L2_CID_EXPOSURE_AUTO_PRIORITY,
         "Exposure, Dynamic Framerate",
         0,
         1,
         1,
         0,
         {},
         0,
         0},
    };
    return controls;
}

// Null for an id the table does not hold. Each id appears in one row, so the first match is the
// only one.
const Standard_Control* standard_control_by_id(uint32_t v4l2_id) {
    for (const auto& control : standard_controls())
        if (control.v4l2_id == v4l2_id) return &control;
    return nullptr;
}

// The lookup from the UVC side, by the same pair that keys standard_values; null when the entity
// has no such control.
const Standard_Control* standard_control_at(uint8_t entity, uint8_t selector) {
    for (const auto& control : standard_controls())
        if (control.entity == entity && control.selector == selector) return &control;
    return nullptr;
}

// Each row carries its own bit number, which is not its selector: brightness has selector 0x02 but
// bit 0. The camera terminal's bits 1, 2 and 3 give 0x0E and the processing unit's rows give
// 0x177F. An entity without rows gives 0.
uint32_t standard_control_bits(uint8_t entity) {
    uint32_t bits = 0;
    for (const auto& control : standard_controls())
        if (control.entity == entity) bits |= 1u << control.control_bit;
    return bits;
}

int32_t standard_value(const Camera_Model& model, const Standard_Control& control) {
    // Only values that were set are stored; a control nobody has touched reads as its default, 32
    // for contrast. The lookup adds no entry.
    auto it = model.standard_values.find({control.entity, control.selector});
    return it != model.standard_values.end() ? it->second : control.default_value;
}

// Stores the value unchecked, in UVC terms. Whether it is allowed is for the caller to ask first:
// standard_value_valid() for the value itself, standard_control_automatic() for a control its
// master currently holds.
void set_standard_value(Camera_Model& model, const Standard_Control& control, int32_t value) {
    model.standard_values[{control.entity, control.selector}] = value;
}

// True while the control's master is in any setting but its manual one. The answer follows the
// master's current value, so it changes as soon as that value is set and needs no state of its
// own.
bool standard_control_automatic(const Camera_Model& model, const Standard_Control& control) {
    if (control.master_id == 0) return false;
    const Standard_Control* master = standard_control_by_id(control.master_id);
    if (master == nullptr) return false;
    int32_t manual = control.master_manual;
    // For a master with a menu, master_manual is a V4L2 menu index, while stored values are UVC
    // ones. V4L2_EXPOSURE_MANUAL is 1, and entry 1 holds kAeManual. The menu must therefore keep
    // V4L2's order, and at() throws if the index is outside it. The automatic white balance has no
    // menu, so its 0 is compared directly.
    if (!master->menu.empty()) manual = master->menu.at(static_cast<size_t>(manual)).uvc_value;
    // With nothing set, the AE mode reads kAeAuto (0x02), not kAeManual (0x01), so exposure time
    // starts automatic. White balance starts at 0, its manual value, so the temperature starts
    // free.
    return standard_value(model, *master) != manual;
}

bool standard_value_valid(const Standard_Control& control, int32_t value) {
    switch (control.type) {
        case Control_Type::Boolean:
            return value == 0 || value == 1;
        case Control_Type::Enum:
            // Compares with the entries' UVC values, not their positions; minimum and maximum play
            // no part.
            for (const auto& entry : control.menu)
                if (entry.uvc_value == value) return true;
            return false;
        // Decided without the range, since the AE mode's minimum and maximum are both 0. With
        // resolution 0x03, 0x02 passes, 0x03 fails for having two bits and 0x04 for not being
        // offered. Zero needs its own test because it would pass the other two.
        case Control_Type::Bitmask:
            // One entry at a time, and one the camera offers.
            return value != 0 && (value & (value - 1)) == 0 && (value & control.resolution) == value;
        case Control_Type::Signed:
        case Control_Type::Unsigned:
            break;
    }
    // Steps count from the minimum, not from zero. For white balance temperature (2800 to 6500 in
    // steps of 10), 4600 is 1800 above the minimum and passes; 4605 leaves a remainder of 5 and
    // fails. The range is tested first, so the remainder is taken of a difference that is not
    // negative. A numeric row needs a resolution other than 0, or this divides by zero.
    return value >= control.minimum && value <= control.maximum &&
           (value - control.minimum) % control.resolution == 0;
}

// Emptying the map is enough to restore the defaults at each boot, because standard_value() falls
// back to them. Values set before a restart are lost, and a control held by its master at default
// is held again.
void install_standard_controls(Camera_Model& model) {
    model.on_boot.push_back([](Camera_Model& m) { m.standard_values.clear(); });
}

}  // namespace vcam
