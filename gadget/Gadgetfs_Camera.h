// The gadget camera on gadgetfs: presents the descriptors on the UDC's ep0 file, answers
// standard and class requests (the class ones through Uvc_Function and the shared camera
// model), configures the bulk endpoint and leaves and rejoins the bus when the model restarts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include "Frame_Streamer.h"
#include "Uvc_Function.h"

namespace vcam {
class Camera_Model;
}

namespace zelkora_gadget {

struct Gadget_Options {
    std::string gadgetfs = "/dev/gadget";  // mount point of gadgetfs
    std::string udc = "dummy_udc";         // the controller's ep0 file in it
    std::string endpoint = "ep1in-bulk";   // the controller's bulk IN endpoint file
    std::string flash_save;                // where SIGUSR1 saves the flash ("" = nowhere)
    bool verbose = false;                  // every request on standard error
};

class Gadgetfs_Camera {
public:
    Gadgetfs_Camera(vcam::Camera_Model& model, Gadget_Options options);
    ~Gadgetfs_Camera();

    // Runs until `stop` becomes true; `save` asks for the flash to be written out.
    // Returns 0, or 1 when gadgetfs could not be set up.
    int run(const std::atomic<bool>& stop, std::atomic<bool>& save);

    uint64_t connects() const { return connects_; }

private:
    bool connect();
    void disconnect();
    void on_event(const usb_gadgetfs_event& event);
    void on_setup(const usb_ctrlrequest& request);
    void standard_request(const Setup& setup);
    void reply(const Setup& setup, const Reply& r);
    void acknowledge();
    void stall(const Setup& setup);
    bool read_out(const Setup& setup, std::vector<uint8_t>& data);
    bool open_endpoint();
    void close_endpoint();
    void save_flash();

    vcam::Camera_Model& model_;
    Gadget_Options options_;
    Uvc_Function function_;
    Frame_Streamer streamer_;
    int ep0_ = -1;
    int endpoint_ = -1;
    uint16_t packet_size_ = 512;
    uint64_t commits_seen_ = 0;
    uint64_t connects_ = 0;
    bool restart_pending_ = false;
};

}  // namespace zelkora_gadget
