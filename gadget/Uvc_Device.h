// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera as a USB device, whatever carries its requests: standard requests
// (descriptors, configuration, interfaces, features) and the class requests of Uvc_Function,
// plus what the transports must act on (configuration, commits, a restart of the firmware).
#pragma once

#include <cstdint>
#include <vector>

#include "Uvc_Function.h"

namespace vcam {
class Camera_Model;
}

namespace zelkora_gadget {

class Uvc_Device {
public:
    explicit Uvc_Device(vcam::Camera_Model& model, Stream_Transfer transfer = Stream_Transfer::Bulk);
    Uvc_Device(const Uvc_Device&) = delete;
    Uvc_Device& operator=(const Uvc_Device&) = delete;

    // One control request; `out` is the data stage of a control write.
    Reply request(const Setup_Packet& setup, const std::vector<uint8_t>& out);

    vcam::Camera_Model& model() { return model_; }
    const Uvc_Function& function() const { return function_; }

    bool configured() const { return configuration_ != 0; }
    Stream_Transfer transfer() const { return transfer_; }
    // The streaming interface's alternate setting: 0, or 1..n of an isochronous stream.
    uint8_t streaming_alternate() const { return alternate_; }
    // Set when the firmware asked to restart during the last requests; cleared by reading.
    bool take_restart();
    // A fresh device after a restart: unconfigured, default streaming setting.
    void reset();

private:
    Reply standard(const Setup_Packet& setup);

    vcam::Camera_Model& model_;
    Stream_Transfer transfer_;
    Uvc_Function function_;
    uint8_t configuration_ = 0;
    uint8_t alternate_ = 0;
    bool restart_ = false;
};

}  // namespace zelkora_gadget
