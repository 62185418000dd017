// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera on gadgetfs: presents the descriptors on the UDC's ep0 file, answers
// requests through Uvc_Device, writes the video to the bulk endpoint file and leaves and
// rejoins the bus when the firmware restarts.
//
// gadgetfs acknowledges a control write as soon as its data has arrived and cannot stall it
// any more; the host may then send its next request before the data has been read, and
// gadgetfs drops that data (EIDRM). With dummy_hcd starting transfers every 125 us this
// happens on most back-to-back writes, so this front-end carries enumeration and streaming
// but not the extension-unit traffic of the maintenance side (see the USB/IP front-end).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include "Frame_Streamer.h"
#include "Uvc_Device.h"
#include "base/Unique_Fd.h"

namespace zelkora_gadget {

struct Gadgetfs_Options {
    std::string gadgetfs = "/dev/gadget";  // mount point of gadgetfs
    std::string udc = "dummy_udc";         // the controller's ep0 file in it
    std::string endpoint = "ep1in-bulk";   // the controller's bulk IN endpoint file
    bool verbose = false;                  // every request on standard error
};

class Gadgetfs_Camera : private Payload_Sink {
public:
    Gadgetfs_Camera(Uvc_Device& device, Gadgetfs_Options options);
    ~Gadgetfs_Camera() override;

    // Runs until `stop` becomes true; `save` (set by a signal) runs `on_save` between
    // requests. Returns 0, or 1 when gadgetfs could not be set up.
    int run(const std::atomic<bool>& stop, std::atomic<bool>& save, const std::function<void()>& on_save);

private:
    bool connect();
    void disconnect();
    void on_event(const usb_gadgetfs_event& event);
    void on_setup(const usb_ctrlrequest& request);
    void reply(const Setup_Packet& setup, const Reply& r);
    void acknowledge();
    void stall(const Setup_Packet& setup);
    bool read_out(const Setup_Packet& setup, std::vector<uint8_t>& data);
    bool open_endpoint();
    void close_endpoint();

    // Payload_Sink: the bulk endpoint file.
    bool send(const std::vector<uint8_t>& payload) override;
    void interrupt(std::thread& writer) override;
    uint16_t packet_size() const override { return packet_size_; }

    Uvc_Device& device_;
    Gadgetfs_Options options_;
    Frame_Streamer streamer_;
    zelkora::Unique_Fd ep0_;
    zelkora::Unique_Fd endpoint_;
    uint16_t packet_size_ = 512;
    uint64_t commits_seen_ = 0;
};

}  // namespace zelkora_gadget
