// SPDX-License-Identifier: LicenseRef-zelkora
// Class requests of the gadget camera: the model's extension units, its standard controls,
// the error code control, probe and commit.
#include "Uvc_Function.h"

#include <algorithm>
#include <cerrno>

#include "model/Camera_Model.h"
#include "model/Standard_Controls.h"

namespace zelkora_gadget {

namespace {

// Turns UVC class requests into reads and writes of the camera model and of two negotiation
// records. class_request picks the interface; control requests then go by entity to the error
// code, a standard control or an extension unit, and streaming requests go by selector to probe or
// commit. The handlers finish through answer or fail, which also set error_code_, so a host that
// sees a stall can ask for the reason in its next request.
constexpr uint8_t kVcRequestErrorCode = 0x02;
constexpr uint8_t kVsProbe = 0x01, kVsCommit = 0x02;
constexpr uint8_t kCapGetSet = 0x03, kCapGet = 0x01, kCapSet = 0x02;

// errno of a model callback -> the code uvcvideo maps back to it (uvc_query_ctrl).
const struct {
    int error;
    uint8_t code;
} kErrorCodes[] = {
    {EBUSY, kNotReady},    {EACCES, kWrongState},  {EREMOTE, kPower},
    {ERANGE, kOutOfRange}, {EIO, kInvalidControl}, {EINVAL, kInvalidValue},
};

// Only the low 16 bits of v are stored, which lets put32 pass its whole value for the lower half.
// Bytes go low first whatever the machine's own order.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// 48000000 is 0x02DC6C00 and is stored as 00 6C DC 02.
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Probe record offsets (UVC 1.1).
constexpr size_t kFormatIndex = 2, kFrameIndex = 3, kInterval = 4, kMaxFrame = 18, kMaxPayloadAt = 22,
                 kClock = 26, kFraming = 30;

}  // namespace

uint8_t error_code_for(int error) {
    // The match is on positive errno values. Zero has no row and would come out as unknown, so
    // callers test for success first.
    for (const auto& row : kErrorCodes)
        if (row.error == error) return row.code;
    return kUnknownError;
}

Uvc_Function::Uvc_Function(vcam::Camera_Model& model, Stream_Transfer transfer)
    : model_(model), transfer_(transfer) {
    // The records must be filled before committed() is called: an all-zero record has format index
    // 0, which settings_of cannot look up.
    reset();
}

// commits_ is not set back, so the count keeps rising across resets and cannot be taken for the
// number of commits since the last one.
void Uvc_Function::reset() {
    probe_ = negotiate(nullptr, 0, transfer_);
    commit_ = probe_;
    error_code_ = kNoError;
}

std::array<uint8_t, kProbeLength> Uvc_Function::negotiate(const uint8_t* wanted, size_t length,
                                                          Stream_Transfer transfer) {
    // Starting from zeros makes a null or short request fall back to format 1 and frame 1. Bytes
    // beyond the record are ignored, and fields not written below go back as the host sent them.
    std::array<uint8_t, kProbeLength> p{};
    if (wanted != nullptr) std::copy(wanted, wanted + std::min(length, p.size()), p.begin());
    const auto& formats = stream_formats();
    // Indexes count from 1, so with two formats a wanted 0 becomes 1 and a 9 becomes 2. The format
    // is settled first because the number of sizes depends on it. Both lists must be non-empty, or
    // the clamp's bounds would cross.
    size_t format = std::clamp<size_t>(p[kFormatIndex], 1, formats.size());
    size_t frame = std::clamp<size_t>(p[kFrameIndex], 1, formats[format - 1].sizes.size());
    const Stream_Format& f = formats[format - 1];
    p[kFormatIndex] = static_cast<uint8_t>(format);
    p[kFrameIndex] = static_cast<uint8_t>(frame);
    put32(&p[kInterval], kFrameInterval);  // the one interval every size has
    put32(&p[kMaxFrame], max_frame_bytes(f.pixel, f.sizes[frame - 1]));
    put32(&p[kMaxPayloadAt], transfer == Stream_Transfer::Isochronous
                                 ? isochronous_payload(f.pixel, f.sizes[frame - 1], kFrameInterval)
                                 : kMaxPayload);
    put32(&p[kClock], 48000000);
    p[kFraming] = 0x03;  // FID and EOF are given
    return p;
}

// Expects a record that negotiate has produced. An index of 0 or one past the list makes at()
// throw instead of reading outside it.
Stream_Settings Uvc_Function::settings_of(const std::array<uint8_t, kProbeLength>& probe) {
    const auto& formats = stream_formats();
    const Stream_Format& f = formats.at(probe[kFormatIndex] - 1);
    Stream_Settings s;
    s.pixel = f.pixel;
    s.size = f.sizes.at(probe[kFrameIndex] - 1);
    s.interval = kFrameInterval;
    s.max_payload = get32(&probe[kMaxPayloadAt]);
    return s;
}

Reply Uvc_Function::fail(uint8_t code) {
    error_code_ = code;
    Reply r;
    r.stall = true;
    return r;
}

// Success clears the error of the request before it. Writes pass no data and length 0, as they
// have no data stage to return.
Reply Uvc_Function::answer(std::vector<uint8_t> data, uint16_t length) {
    error_code_ = kNoError;
    if (data.size() > length) data.resize(length);
    Reply r;
    r.data = std::move(data);
    return r;
}

Reply Uvc_Function::class_request(const Setup_Packet& setup, const std::vector<uint8_t>& out) {
    uint8_t interface = static_cast<uint8_t>(setup.index & 0xFF);
    if (interface == kControlInterface) return control_interface(setup, out);
    if (interface == kStreamingInterface) return streaming(setup, out);
    return fail(kInvalidRequest);
}

Reply Uvc_Function::control_interface(const Setup_Packet& setup, const std::vector<uint8_t>& out) {
    uint8_t entity = static_cast<uint8_t>(setup.index >> 8);
    if (entity == 0) {
        // The interface's own control: the code of the previous request, left as it was.
        uint8_t selector = static_cast<uint8_t>(setup.value >> 8);
        if (selector != kVcRequestErrorCode) return fail(kInvalidControl);
        // Taken before answer resets error_code_: after a request to an unknown unit the first
        // read returns 5, and a second read returns 0.
        uint8_t code = error_code_;
        if (setup.request == kGetCur) return answer({code}, setup.length);
        if (setup.request == kGetInfo) return answer({kCapGet}, setup.length);
        if (setup.request == kGetLen) return answer({1, 0}, setup.length);
        return fail(kInvalidRequest);
    }
    if (entity == kCameraTerminal || entity == kProcessingUnit) return standard_control(entity, setup, out);
    for (uint8_t unit : kExtensionUnits)
        if (entity == unit) return extension_unit(unit, setup, out);
    // The output terminal exists but has no controls here, so the selector is at fault; for an
    // unknown entity it is the unit.
    if (entity == kOutputTerminal) return fail(kInvalidControl);
    return fail(kInvalidUnit);
}

Reply Uvc_Function::extension_unit(uint8_t unit, const Setup_Packet& setup, const std::vector<uint8_t>& out) {
    uint8_t selector = static_cast<uint8_t>(setup.value >> 8);
    vcam::Xu_Control* control = model_.control(unit, selector);
    if (control == nullptr) return fail(kInvalidControl);
    const uint16_t length = control->length;
    switch (setup.request) {
        case kGetLen:
            return answer({static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)}, setup.length);
        // The capability bits follow from which callbacks are set: get alone gives 1, set alone 2,
        // both 3.
        case kGetInfo:
            return answer({static_cast<uint8_t>((control->get ? kCapGet : 0) | (control->set ? kCapSet : 0))},
                          setup.length);
        case kGetCur: {
            if (!control->get) return fail(kInvalidRequest);
            // The callback gets a buffer of the control's full length even if the host asked for
            // less; answer does the cutting. Bytes it leaves alone read as zero.
            std::vector<uint8_t> data(length, 0);
            int error = control->get(data.data(), length);
            if (error != 0) return fail(error_code_for(error));
            return answer(std::move(data), setup.length);
        }
        case kSetCur: {
            if (!control->set) return fail(kInvalidRequest);
            // uvcvideo sends exactly the length it learnt; anything else is filled up, never
            // read past.
            std::vector<uint8_t> data(out);
            data.resize(length, 0);
            int error = control->set(data.data(), length);
            return error != 0 ? fail(error_code_for(error)) : answer({}, 0);
        }
        // These succeed with zeros of the control's length without consulting its callbacks, even
        // for a control that can only be written.
        case kGetMin:
        case kGetMax:
        case kGetRes:
        case kGetDef:
            return answer(std::vector<uint8_t>(length, 0), setup.length);
        default:
            return fail(kInvalidRequest);
    }
}

// The camera terminal's and processing unit's controls are the model's: the ranges the virtual
// camera's driver reports and the values it reads, from the same table.
Reply Uvc_Function::standard_control(uint8_t entity, const Setup_Packet& setup,
                                     const std::vector<uint8_t>& out) {
    const vcam::Standard_Control* control =
        vcam::standard_control_at(entity, static_cast<uint8_t>(setup.value >> 8));
    if (control == nullptr) return fail(kInvalidControl);
    const vcam::Standard_Control& c = *control;
    // Little-endian two's complement: -2 in two bytes becomes FE FF. The length must not exceed 4,
    // as a shift by 32 would be undefined.
    auto bytes = [&c](int32_t v) {
        std::vector<uint8_t> data(c.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
        return data;
    };
    // A control answers only the range requests flagged in its table row; the others are refused
    // as invalid requests.
    auto range = [&](uint8_t request, int32_t v) {
        return (c.requests & request) ? answer(bytes(v), setup.length) : fail(kInvalidRequest);
    };
    switch (setup.request) {
        case kGetCur:
            return answer(bytes(vcam::standard_value(model_, c)), setup.length);
        case kGetMin:
            return range(vcam::kAnswersMin, c.minimum);
        case kGetMax:
            return range(vcam::kAnswersMax, c.maximum);
        case kGetRes:
            return range(vcam::kAnswersRes, c.resolution);
        case kGetDef:
            return range(vcam::kAnswersDef, c.default_value);
        case kGetInfo:
            return answer({kCapGetSet}, setup.length);
        case kGetLen:
            return answer({c.length, 0}, setup.length);
        case kSetCur: {
            // Unlike an extension unit's data, a short value is refused rather than padded; extra
            // bytes are ignored.
            if (out.size() < c.length) return fail(kInvalidValue);
            uint32_t raw = 0;
            for (size_t i = 0; i < c.length; ++i) raw |= static_cast<uint32_t>(out[i]) << (8 * i);
            int32_t v = static_cast<int32_t>(raw);
            // Extends the sign of a short value: FE FF gives raw 0xFFFE, the xor with 0x8000 gives
            // 0x7FFE, and subtracting 0x8000 leaves -2. Four bytes need only the cast.
            if (c.type == vcam::Control_Type::Signed && c.length < 4) {
                const uint32_t sign = 1u << (8 * c.length - 1);
                v = static_cast<int32_t>((raw ^ sign) - sign);
            }
            // The firmware's automatic mode owns the control until the user takes it back.
            if (vcam::standard_control_automatic(model_, c)) return fail(kWrongState);
            if (!vcam::standard_value_valid(c, v)) {
                // An integer inside the limits that is still not valid gets kInvalidValue; one
                // outside them, or a bad value of another control type, gets kOutOfRange.
                const bool integer =
                    c.type == vcam::Control_Type::Signed || c.type == vcam::Control_Type::Unsigned;
                return fail(integer && v >= c.minimum && v <= c.maximum ? kInvalidValue : kOutOfRange);
            }
            // Reached only after every check, so a refused write leaves the model as it was.
            vcam::set_standard_value(model_, c, v);
            return answer({}, 0);
        }
        default:
            return fail(kInvalidRequest);
    }
}

Reply Uvc_Function::streaming(const Setup_Packet& setup, const std::vector<uint8_t>& out) {
    uint8_t selector = static_cast<uint8_t>(setup.value >> 8);
    if (selector != kVsProbe && selector != kVsCommit) return fail(kInvalidControl);
    // A reference, so that a SET_CUR changes the chosen record alone: a probe does not disturb the
    // committed setting.
    auto& record = selector == kVsProbe ? probe_ : commit_;
    auto bytes = [](const std::array<uint8_t, kProbeLength>& a) {
        return std::vector<uint8_t>(a.begin(), a.end());
    };
    switch (setup.request) {
        case kSetCur:
            // A commit is negotiated from the host's own bytes rather than copied from the probe,
            // so its indexes are valid even if no probe came first. Empty data yields the
            // defaults.
            record = negotiate(out.data(), out.size(), transfer_);
            if (selector == kVsCommit) ++commits_;
            return answer({}, 0);
        case kGetCur:
        case kGetMin:
        case kGetMax:
            return answer(bytes(record), setup.length);
        // Worked out afresh, without touching the stored record.
        case kGetDef:
            return answer(bytes(negotiate(nullptr, 0, transfer_)), setup.length);
        case kGetLen:
            return answer({kProbeLength, 0}, setup.length);
        case kGetInfo:
            return answer({kCapGetSet}, setup.length);
        default:
            return fail(kInvalidRequest);
    }
}

}  // namespace zelkora_gadget
