// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera over USB/IP: the kernel's vhci_hcd host controller takes one end of a
// socket pair as a remote USB device, and this front-end answers its USB/IP requests
// (control transfers through Uvc_Device, bulk or isochronous IN transfers with the video
// payloads, as the device's streaming interface offers).
//
// Unlike gadgetfs, every transfer waits for our answer: a control write is complete only
// when we have handled its data, can be stalled, and has no 256-byte limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Frame_Streamer.h"
#include "Iso_Transfers.h"
#include "Uvc_Device.h"
#include "base/Unique_Fd.h"

namespace zelkora_gadget {

struct Usbip_Options {
    std::string vhci = "/sys/devices/platform/vhci_hcd.0";  // the host controller's sysfs node
    unsigned port = 0;                                      // its high-speed port (0 = the first)
    bool verbose = false;                                   // every request on standard error
};

class Usbip_Camera : private Payload_Sink {
public:
    Usbip_Camera(Uvc_Device& device, Usbip_Options options);
    ~Usbip_Camera() override;

    // Runs until `stop` becomes true; `save` (set by a signal) runs `on_save` between
    // requests. Returns 0, or 1 when the device could not be attached.
    int run(const std::atomic<bool>& stop, std::atomic<bool>& save, const std::function<void()>& on_save);

private:
    struct Pending {
        uint32_t seqnum;
        uint32_t length;
    };

    bool attach();
    void detach();
    bool serve();  // one command; false when the link is gone or a stop was asked for
    bool read_all(uint8_t* p, size_t n);
    bool submit(const uint8_t* header);  // false when the link broke or carried nonsense
    void control(uint32_t seqnum, const uint8_t* setup_bytes, uint32_t direction, std::vector<uint8_t> out);
    void unlink(uint32_t seqnum, uint32_t victim);
    bool send_ret_submit(uint32_t seqnum, int32_t status, const uint8_t* data, uint32_t length,
                         uint32_t actual);
    bool send_raw(const std::vector<uint8_t>& bytes);

    // Payload_Sink: bulk or isochronous IN transfers the host has queued.
    bool send(const std::vector<uint8_t>& payload) override;
    bool send_isochronous(const std::vector<uint8_t>& payload);
    void interrupt(std::thread& writer) override;
    uint16_t packet_size() const override { return 0; }

    Uvc_Device& device_;
    Usbip_Options options_;
    Frame_Streamer streamer_;
    zelkora::Unique_Fd socket_;
    uint64_t commits_seen_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
    std::atomic<bool>* save_ = nullptr;
    std::function<void()> on_save_;

    std::mutex mutex_;  // the socket's writes, the queues of transfers, interruptions
    std::condition_variable queued_;
    std::deque<Pending> bulk_;
    Iso_Transfers iso_;
    // vhci_hcd can send the unlink of a transfer ahead of the transfer itself (its sending thread
    // takes unlinks queued while it sends, before the next pass over the transfers). Such a
    // transfer is cancelled when it arrives, never answered: an answer after the unlink's would
    // name a request vhci_hcd no longer holds, and it drops the link for that.
    uint32_t last_submit_ = 0;
    bool any_submit_ = false;
    std::set<uint32_t> cancelled_ahead_;
    uint64_t interrupts_ = 0;
    bool gone_ = false;
};

}  // namespace zelkora_gadget
