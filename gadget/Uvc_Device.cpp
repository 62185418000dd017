// SPDX-License-Identifier: LicenseRef-zelkora
// Standard and class requests of the gadget camera.
#include "Uvc_Device.h"

#include "Uvc_Descriptors.h"
#include "model/Camera_Model.h"

namespace zelkora_gadget {

namespace {

// Answers the control requests of endpoint 0 by the type bits of each request: standard ones are
// handled here, class ones addressed to an interface go on to function_, and the rest stall. The
// configuration and alternate setting recorded on the way are what the accessors report to a
// transport. A restart asked for by the model only raises a flag, which take_restart hands over,
// while reset returns the device to its unconfigured state.
constexpr uint8_t kTypeMask = 0x60, kTypeStandard = 0x00, kTypeClass = 0x20;
constexpr uint8_t kRecipientMask = 0x1F, kRecipientInterface = 0x01;
constexpr uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kSetFeature = 0x03, kSetAddress = 0x05,
                  kGetDescriptor = 0x06, kGetConfiguration = 0x08, kSetConfiguration = 0x09,
                  kGetInterface = 0x0A, kSetInterface = 0x0B;
constexpr uint8_t kDtDevice = 0x01, kDtConfig = 0x02, kDtString = 0x03, kDtQualifier = 0x06;

// A device may send less than the host's wLength but not more, so the bytes are cut to it. A host
// that asks for the first 9 bytes of a longer configuration descriptor gets just those, and learns
// the total length from them.
Reply data(std::vector<uint8_t> bytes, uint16_t length) {
    if (bytes.size() > length) bytes.resize(length);
    Reply r;
    r.data = std::move(bytes);
    return r;
}

Reply stall() {
    Reply r;
    r.stall = true;
    return r;
}

}  // namespace

// The handler captures this and replaces whatever on_restart held, so the model must outlive the
// device and must not call the handler once the device is gone.
Uvc_Device::Uvc_Device(vcam::Camera_Model& model, Stream_Transfer transfer)
    : model_(model), transfer_(transfer), function_(model, transfer) {
    // The firmware asks to restart from inside a request; the transport leaves the bus once
    // that request has been answered.
    model_.on_restart = [this](vcam::Camera_Model&) { restart_ = true; };
}

bool Uvc_Device::take_restart() {
    bool r = restart_;
    restart_ = false;
    return r;
}

// A pending restart_ survives this; only take_restart clears it.
void Uvc_Device::reset() {
    configuration_ = 0;
    alternate_ = 0;
    function_.reset();
}

Reply Uvc_Device::request(const Setup_Packet& setup, const std::vector<uint8_t>& out) {
    switch (setup.request_type & kTypeMask) {
        case kTypeStandard:
            return standard(setup);
        case kTypeClass:
            // This stall bypasses function_, so the error code a host can read afterwards is still
            // that of an earlier request.
            if ((setup.request_type & kRecipientMask) != kRecipientInterface) return stall();
            return function_.class_request(setup, out);
        default:
            return stall();
    }
}

Reply Uvc_Device::standard(const Setup_Packet& setup) {
    switch (setup.request) {
        case kGetDescriptor: {
            // The high byte of wValue is the descriptor type and the low byte its index: 0x0302
            // asks for string 2.
            uint8_t type = static_cast<uint8_t>(setup.value >> 8);
            uint8_t index = static_cast<uint8_t>(setup.value & 0xFF);
            if (type == kDtDevice) return data(device_descriptor(model_), setup.length);
            if (type == kDtConfig && index == 0)
                return data(configuration_descriptor(model_, 512, transfer_), setup.length);
            if (type == kDtQualifier)  // the same device at full speed: USB 2.0, IAD class, ep0 64
                return data({10, kDtQualifier, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 1, 0}, setup.length);
            if (type == kDtString) {
                std::vector<uint8_t> s = string_descriptor(model_, index);
                return s.empty() ? stall() : data(std::move(s), setup.length);
            }
            return stall();  // no BOS (USB 2.0) and no other-speed configuration
        }
        case kSetConfiguration:
            // Value 0 unconfigures the device and 1 selects its one configuration; 2 or more
            // stalls and leaves the current one in place.
            if ((setup.value & 0xFF) > 1) return stall();
            configuration_ = static_cast<uint8_t>(setup.value & 0xFF);
            alternate_ = 0;  // a configuration starts every interface at alternate setting 0
            return {};
        case kGetConfiguration:
            return data({configuration_}, setup.length);
        case kGetStatus:
            return data({(setup.request_type & kRecipientMask) == 0 ? uint8_t{1} : uint8_t{0}, 0},
                        setup.length);
        case kSetInterface: {
            // The control interface and a bulk stream have alternate setting 0 only.
            const bool streaming = (setup.index & 0xFF) == kStreamingInterface;
            // This is the highest setting accepted, not a count with 0 included: with three packet
            // sizes, settings 0 to 3 pass and 4 stalls.
            const size_t alternates = streaming && transfer_ == Stream_Transfer::Isochronous
                                          ? isochronous_packet_sizes().size()
                                          : 0;
            if (setup.value > alternates) return stall();
            if (streaming) alternate_ = static_cast<uint8_t>(setup.value);
            return {};
        }
        case kGetInterface:
            return data({(setup.index & 0xFF) == kStreamingInterface ? alternate_ : uint8_t{0}},
                        setup.length);
        case kClearFeature:
        case kSetFeature:
        case kSetAddress:
            return {};
        default:
            return stall();
    }
}

}  // namespace zelkora_gadget
