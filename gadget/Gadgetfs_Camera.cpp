// gadgetfs front-end of the gadget camera: ep0 events, requests, the bulk endpoint, restarts.
#include "Gadgetfs_Camera.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <linux/usb/gadgetfs.h>

#include "Uvc_Descriptors.h"
#include "model/Camera_Model.h"
#include "model/Serial_Flash.h"
#include "model/Virtual_Clock.h"

namespace zelkora_gadget {

namespace {

const char* speed_name(int speed) {
    switch (speed) {
        case USB_SPEED_LOW: return "low";
        case USB_SPEED_FULL: return "full";
        case USB_SPEED_HIGH: return "high";
        default: return "other";
    }
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

Gadgetfs_Camera::Gadgetfs_Camera(vcam::Camera_Model& model, Gadget_Options options)
    : model_(model), options_(std::move(options)), function_(model) {
    // The firmware asks to restart from inside a request; the bus is left once that request
    // has been answered.
    model_.on_restart = [this](vcam::Camera_Model&) { restart_pending_ = true; };
}

Gadgetfs_Camera::~Gadgetfs_Camera() { disconnect(); }

bool Gadgetfs_Camera::connect() {
    std::string path = options_.gadgetfs + "/" + options_.udc;
    ep0_ = open(path.c_str(), O_RDWR);
    if (ep0_ < 0) {
        fprintf(stderr, "gadget: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // gadgetfs wants a tag, the full-speed and the high-speed configuration, then the device.
    std::vector<uint8_t> setup = {0, 0, 0, 0};
    for (auto part : {configuration_descriptor(model_, 64), configuration_descriptor(model_, 512),
                      device_descriptor(model_)})
        setup.insert(setup.end(), part.begin(), part.end());
    size_t configuration = configuration_descriptor(model_, 512).size();
    if (configuration > kMaxConfiguration) {
        // The host would time out reading it: gadgetfs cuts GET_DESCRIPTOR at this size.
        fprintf(stderr, "gadget: configuration of %zu bytes, gadgetfs serves at most %zu\n", configuration,
                kMaxConfiguration);
        close(ep0_);
        ep0_ = -1;
        return false;
    }
    if (!write_all(ep0_, setup)) {
        fprintf(stderr, "gadget: gadgetfs refused the descriptors: %s\n", strerror(errno));
        close(ep0_);
        ep0_ = -1;
        return false;
    }
    ++connects_;
    fprintf(stderr, "gadget: on the bus as %s %s:%s (%s)\n", model_.chip.c_str(), model_.usb.vid.c_str(),
            model_.usb.pid.c_str(), model_.usb.product.c_str());
    return true;
}

void Gadgetfs_Camera::disconnect() {
    close_endpoint();
    if (ep0_ >= 0) {
        close(ep0_);  // gadgetfs unbinds: the host sees the device leave
        ep0_ = -1;
    }
}

bool Gadgetfs_Camera::open_endpoint() {
    close_endpoint();
    std::string path = options_.gadgetfs + "/" + options_.endpoint;
    endpoint_ = open(path.c_str(), O_RDWR);
    if (endpoint_ < 0) {
        fprintf(stderr, "gadget: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::vector<uint8_t> config = {1, 0, 0, 0};
    for (auto part : {endpoint_descriptor(64), endpoint_descriptor(512)}) config.insert(config.end(), part.begin(), part.end());
    if (!write_all(endpoint_, config)) {
        fprintf(stderr, "gadget: cannot configure %s: %s\n", path.c_str(), strerror(errno));
        close(endpoint_);
        endpoint_ = -1;
        return false;
    }
    streamer_.start(endpoint_, packet_size_);
    return true;
}

void Gadgetfs_Camera::close_endpoint() {
    streamer_.stop();
    if (endpoint_ >= 0) {
        close(endpoint_);
        endpoint_ = -1;
    }
}

int Gadgetfs_Camera::run(const std::atomic<bool>& stop, std::atomic<bool>& save) {
    if (!connect()) return 1;
    while (!stop) {
        if (save.exchange(false)) save_flash();
        if (restart_pending_) {
            restart_pending_ = false;
            disconnect();
            fprintf(stderr, "gadget: restart, off the bus\n");
            if (model_.never_returns) {
                while (!stop) vcam::Virtual_Clock::real_sleep(100000000ull);
                break;
            }
            vcam::Virtual_Clock::real_sleep(model_.restart_delay_ns);
            model_.boot();
            if (!connect()) return 1;
            continue;
        }
        pollfd p{ep0_, POLLIN, 0};
        int ready = poll(&p, 1, 200);
        if (ready <= 0) continue;
        usb_gadgetfs_event events[8];
        ssize_t n = read(ep0_, events, sizeof(events));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fprintf(stderr, "gadget: ep0 read: %s\n", strerror(errno));
            vcam::Virtual_Clock::real_sleep(10000000ull);
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(events[0]); ++i) on_event(events[i]);
    }
    disconnect();
    if (save.exchange(false)) save_flash();
    return 0;
}

void Gadgetfs_Camera::on_event(const usb_gadgetfs_event& event) {
    switch (event.type) {
        case GADGETFS_CONNECT:
            packet_size_ = event.u.speed == USB_SPEED_HIGH ? 512 : 64;
            if (options_.verbose) fprintf(stderr, "gadget: connect, %s speed\n", speed_name(event.u.speed));
            break;
        case GADGETFS_DISCONNECT:
            if (options_.verbose) fprintf(stderr, "gadget: disconnect\n");
            close_endpoint();
            break;
        case GADGETFS_SETUP: on_setup(event.u.setup); break;
        case GADGETFS_SUSPEND:
        case GADGETFS_NOP:
        default: break;
    }
}

void Gadgetfs_Camera::on_setup(const usb_ctrlrequest& request) {
    Setup setup;
    setup.request_type = request.bRequestType;
    setup.request = request.bRequest;
    setup.value = __le16_to_cpu(request.wValue);
    setup.index = __le16_to_cpu(request.wIndex);
    setup.length = __le16_to_cpu(request.wLength);
    if (options_.verbose)
        fprintf(stderr, "gadget: setup %02x %02x value %04x index %04x length %u\n", setup.request_type,
                setup.request, setup.value, setup.index, setup.length);
    if ((setup.request_type & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        standard_request(setup);
        return;
    }
    if ((setup.request_type & USB_TYPE_MASK) != USB_TYPE_CLASS ||
        (setup.request_type & USB_RECIP_MASK) != USB_RECIP_INTERFACE) {
        stall(setup);
        return;
    }
    std::vector<uint8_t> out;
    if (!setup.in() && setup.length > 0 && !read_out(setup, out)) return;
    Reply r = function_.class_request(setup, out);
    if (options_.verbose && r.stall) fprintf(stderr, "gadget: stall, error code %u\n", function_.error_code());
    if (!setup.in() && setup.length > 0) {
        // Acknowledged already with its data stage; a failure lives on in the error code only.
        if (function_.commits() != commits_seen_) {
            commits_seen_ = function_.commits();
            streamer_.commit(function_.committed());
        }
        return;
    }
    reply(setup, r);
}

void Gadgetfs_Camera::standard_request(const Setup& setup) {
    switch (setup.request) {
        case USB_REQ_GET_DESCRIPTOR: {
            if (!setup.in() || (setup.value >> 8) != USB_DT_STRING) break;
            std::vector<uint8_t> s = string_descriptor(model_, static_cast<uint8_t>(setup.value & 0xFF));
            if (s.empty()) break;
            Reply r;
            r.data = s;
            if (r.data.size() > setup.length) r.data.resize(setup.length);
            reply(setup, r);
            return;
        }
        case USB_REQ_SET_CONFIGURATION:
            // gadgetfs has checked the value; it cannot be refused any more.
            if ((setup.value & 0xFF) != 0) {
                open_endpoint();
            } else {
                close_endpoint();
            }
            acknowledge();
            return;
        case USB_REQ_SET_INTERFACE:
            if (setup.value != 0) break;  // every interface has alternate setting 0 only
            acknowledge();
            return;
        case USB_REQ_GET_INTERFACE: {
            Reply r;
            r.data = {0};
            reply(setup, r);
            return;
        }
        default: break;
    }
    stall(setup);
}

void Gadgetfs_Camera::reply(const Setup& setup, const Reply& r) {
    if (r.stall) {
        stall(setup);
        return;
    }
    if (setup.in()) {
        if (write(ep0_, r.data.data(), r.data.size()) < 0 && options_.verbose)
            fprintf(stderr, "gadget: ep0 write: %s\n", strerror(errno));
    } else {
        acknowledge();
    }
}

void Gadgetfs_Camera::acknowledge() {
    // The status stage of a request without data: a read of length zero.
    uint8_t none = 0;
    if (read(ep0_, &none, 0) < 0 && options_.verbose) fprintf(stderr, "gadget: ep0 ack: %s\n", strerror(errno));
}

void Gadgetfs_Camera::stall(const Setup& setup) {
    // gadgetfs stalls ep0 on an i/o in the direction the request does not have.
    uint8_t none = 0;
    ssize_t n = setup.in() ? read(ep0_, &none, 0) : write(ep0_, &none, 0);
    if (n >= 0 || errno != EL2HLT) {
        if (options_.verbose) fprintf(stderr, "gadget: cannot stall: %s\n", strerror(errno));
    }
}

bool Gadgetfs_Camera::read_out(const Setup& setup, std::vector<uint8_t>& data) {
    data.assign(setup.length, 0);
    ssize_t n = read(ep0_, data.data(), data.size());
    if (n < 0) {
        fprintf(stderr, "gadget: data stage of %02x/%02x lost: %s\n", setup.request_type, setup.request,
                strerror(errno));
        return false;
    }
    data.resize(static_cast<size_t>(n));
    return true;
}

void Gadgetfs_Camera::save_flash() {
    if (options_.flash_save.empty() || !model_.flash) return;
    std::string partial = options_.flash_save + ".partial";
    if (model_.flash->save_file(partial) && rename(partial.c_str(), options_.flash_save.c_str()) == 0)
        fprintf(stderr, "gadget: flash saved to %s\n", options_.flash_save.c_str());
    else
        fprintf(stderr, "gadget: cannot save the flash to %s\n", options_.flash_save.c_str());
}

}  // namespace zelkora_gadget
