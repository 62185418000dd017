// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's class requests: extension-unit controls answered by the shared camera
// model, the camera terminal's and processing unit's standard controls, the request error code, and the
// streaming interface's probe and commit negotiation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Uvc_Descriptors.h"

namespace vcam {
class Camera_Model;
}

namespace zelkora_gadget {

// UVC request codes.
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84,
                  kGetLen = 0x85, kGetInfo = 0x86, kGetDef = 0x87;

// The UVC request error codes the host reads after a stall (VC_REQUEST_ERROR_CODE_CONTROL).
constexpr uint8_t kNoError = 0x00, kNotReady = 0x01, kWrongState = 0x02, kPower = 0x03, kOutOfRange = 0x04,
                  kInvalidUnit = 0x05, kInvalidControl = 0x06, kInvalidRequest = 0x07, kInvalidValue = 0x08,
                  kUnknownError = 0xFF;

// The code a model failure (an errno) is reported with: the one uvcvideo turns back into the
// same errno where such a code exists, otherwise "unknown", which uvcvideo reports as EPIPE.
uint8_t error_code_for(int error);

struct Setup_Packet {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    bool in() const { return (request_type & 0x80) != 0; }
};

// What to answer: the data stage of an IN request, or a stall.
struct Reply {
    bool stall = false;
    std::vector<uint8_t> data;
};

// The committed streaming setting.
struct Stream_Settings {
    Pixel pixel = Pixel::Mjpeg;
    Frame_Size size{0, 0};
    uint32_t interval = kFrameInterval;  // 100 ns units
    uint32_t max_payload = kMaxPayload;
};

class Uvc_Function {
public:
    explicit Uvc_Function(vcam::Camera_Model& model, Stream_Transfer transfer = Stream_Transfer::Bulk);

    // Back to the state of a freshly plugged camera: default probe and commit, no error.
    void reset();

    // A class request to the control or the streaming interface; `out` is the data stage of
    // an OUT request. An OUT request's reply can only be recorded (its error code), never
    // stalled: gadgetfs has already acknowledged it when its data reaches us.
    Reply class_request(const Setup_Packet& setup, const std::vector<uint8_t>& out);

    // The last request's error code (what the host reads after a stall).
    uint8_t error_code() const { return error_code_; }

    // Commits so far; the setting of the last one.
    uint64_t commits() const { return commits_; }
    Stream_Settings committed() const { return settings_of(commit_); }

    // A probe record (34 bytes) made consistent: indexes in range, sizes and interval filled,
    // and the payload size the transfer type carries (an isochronous one names the bandwidth
    // the host must pick an alternate setting for).
    static std::array<uint8_t, kProbeLength> negotiate(const uint8_t* wanted, size_t length,
                                                       Stream_Transfer transfer = Stream_Transfer::Bulk);
    static Stream_Settings settings_of(const std::array<uint8_t, kProbeLength>& probe);

private:
    Reply control_interface(const Setup_Packet& setup, const std::vector<uint8_t>& out);
    Reply extension_unit(uint8_t unit, const Setup_Packet& setup, const std::vector<uint8_t>& out);
    Reply standard_control(uint8_t entity, const Setup_Packet& setup, const std::vector<uint8_t>& out);
    Reply streaming(const Setup_Packet& setup, const std::vector<uint8_t>& out);
    Reply fail(uint8_t code);
    Reply answer(std::vector<uint8_t> data, uint16_t length);

    vcam::Camera_Model& model_;
    Stream_Transfer transfer_;
    uint8_t error_code_ = kNoError;
    std::array<uint8_t, kProbeLength> probe_{};
    std::array<uint8_t, kProbeLength> commit_{};
    uint64_t commits_ = 0;
};

}  // namespace zelkora_gadget
