// SPDX-License-Identifier: LicenseRef-zelkora
// gadgetfs front-end of the gadget camera: ep0 events, requests, the bulk endpoint, restarts.
#include "Gadgetfs_Camera.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "Uvc_Descriptors.h"
#include "model/Camera_Model.h"
#include "model/Virtual_Clock.h"

namespace zelkora_gadget {

namespace {

constexpr int kKickSignal = SIGUSR2;

// A write to a gadgetfs endpoint waits for the host; the signal ends that wait (EINTR) when
// the writer must let go of the endpoint or of the frame it is writing.
void on_kick(int) {}

void install_kick_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_kick;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the write must come back
        sigaction(kKickSignal, &sa, nullptr);
    });
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

Gadgetfs_Camera::Gadgetfs_Camera(Uvc_Device& device, Gadgetfs_Options options)
    : device_(device), options_(std::move(options)) {
    install_kick_handler();
}

Gadgetfs_Camera::~Gadgetfs_Camera() { disconnect(); }

bool Gadgetfs_Camera::connect() {
    vcam::Camera_Model& model = device_.model();
    size_t configuration = configuration_descriptor(model, 512).size();
    if (configuration > kMaxConfiguration) {
        // The host would time out reading it: gadgetfs cuts GET_DESCRIPTOR at this size.
        fprintf(stderr, "gadget: configuration of %zu bytes, gadgetfs serves at most %zu\n", configuration,
                kMaxConfiguration);
        return false;
    }
    std::string path = options_.gadgetfs + "/" + options_.udc;
    ep0_.reset(open(path.c_str(), O_RDWR));
    if (!ep0_.valid()) {
        fprintf(stderr, "gadget: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // gadgetfs wants a tag, the full-speed and the high-speed configuration, then the device.
    std::vector<uint8_t> setup(4, 0);  // tag 0
    for (auto part : {configuration_descriptor(model, 64), configuration_descriptor(model, 512),
                      device_descriptor(model)})
        setup.insert(setup.end(), part.begin(), part.end());
    if (!write_all(ep0_.get(), setup)) {
        fprintf(stderr, "gadget: gadgetfs refused the descriptors: %s\n", strerror(errno));
        ep0_.reset();
        return false;
    }
    fprintf(stderr, "gadget: on the bus (gadgetfs) as %s %s:%s (%s)\n", model.chip.c_str(),
            model.usb.vid.c_str(), model.usb.pid.c_str(), model.usb.product.c_str());
    return true;
}

void Gadgetfs_Camera::disconnect() {
    close_endpoint();
    ep0_.reset();  // gadgetfs unbinds: the host sees the device leave
}

bool Gadgetfs_Camera::open_endpoint() {
    close_endpoint();
    std::string path = options_.gadgetfs + "/" + options_.endpoint;
    endpoint_.reset(open(path.c_str(), O_RDWR));
    if (!endpoint_.valid()) {
        fprintf(stderr, "gadget: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::vector<uint8_t> config(4, 0);
    config[0] = 1;  // tag 1
    for (auto part : {endpoint_descriptor(64), endpoint_descriptor(512)})
        config.insert(config.end(), part.begin(), part.end());
    if (!write_all(endpoint_.get(), config)) {
        fprintf(stderr, "gadget: cannot configure %s: %s\n", path.c_str(), strerror(errno));
        endpoint_.reset();
        return false;
    }
    streamer_.start(*this);
    return true;
}

void Gadgetfs_Camera::close_endpoint() {
    streamer_.stop();
    endpoint_.reset();
}

bool Gadgetfs_Camera::send(const std::vector<uint8_t>& payload) {
    return write(endpoint_.get(), payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
}

void Gadgetfs_Camera::interrupt(std::thread& writer) { pthread_kill(writer.native_handle(), kKickSignal); }

int Gadgetfs_Camera::run(const std::atomic<bool>& stop, std::atomic<bool>& save,
                         const std::function<void()>& on_save) {
    // The race of control writes (see the header) is narrowed by running ep0 at real-time
    // priority; the frame writer drops back to the normal policy.
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
    if (!connect()) return 1;
    while (!stop) {
        if (save.exchange(false)) on_save();
        if (device_.take_restart()) {
            disconnect();
            fprintf(stderr, "gadget: restart, off the bus\n");
            vcam::Camera_Model& model = device_.model();
            if (model.never_returns) {
                while (!stop) vcam::Virtual_Clock::real_sleep(100000000ull);
                break;
            }
            vcam::Virtual_Clock::real_sleep(model.restart_delay_ns);
            model.boot();
            device_.reset();
            commits_seen_ = device_.function().commits();
            if (!connect()) return 1;
            continue;
        }
        // A blocking read: the signals of stop and save interrupt it (no SA_RESTART).
        usb_gadgetfs_event events[8];
        ssize_t n = read(ep0_.get(), events, sizeof(events));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fprintf(stderr, "gadget: ep0 read: %s\n", strerror(errno));
            vcam::Virtual_Clock::real_sleep(10000000ull);
            continue;
        }
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(events[0]); ++i) on_event(events[i]);
    }
    disconnect();
    if (save.exchange(false)) on_save();
    return 0;
}

void Gadgetfs_Camera::on_event(const usb_gadgetfs_event& event) {
    switch (event.type) {
        case GADGETFS_CONNECT:
            packet_size_ = event.u.speed == USB_SPEED_HIGH ? 512 : 64;
            if (options_.verbose) fprintf(stderr, "gadget: connect, speed %d\n", event.u.speed);
            break;
        case GADGETFS_DISCONNECT:
            if (options_.verbose) fprintf(stderr, "gadget: disconnect\n");
            close_endpoint();
            break;
        case GADGETFS_SETUP:
            on_setup(event.u.setup);
            break;
        default:
            break;
    }
}

void Gadgetfs_Camera::on_setup(const usb_ctrlrequest& request) {
    Setup_Packet setup;
    setup.request_type = request.bRequestType;
    setup.request = request.bRequest;
    setup.value = __le16_to_cpu(request.wValue);
    setup.index = __le16_to_cpu(request.wIndex);
    setup.length = __le16_to_cpu(request.wLength);
    if (options_.verbose)
        fprintf(stderr, "gadget: setup %02x %02x value %04x index %04x length %u\n", setup.request_type,
                setup.request, setup.value, setup.index, setup.length);
    std::vector<uint8_t> out;
    if (!setup.in() && setup.length > 0 && !read_out(setup, out)) return;
    Reply r = device_.request(setup, out);
    bool set_configuration = (setup.request_type & USB_TYPE_MASK) == USB_TYPE_STANDARD &&
                             setup.request == USB_REQ_SET_CONFIGURATION;
    if (set_configuration && !r.stall) {
        if (device_.configured())
            open_endpoint();
        else
            close_endpoint();
    }
    if (device_.function().commits() != commits_seen_) {
        commits_seen_ = device_.function().commits();
        streamer_.commit(device_.function().committed());
    }
    // A control write with data has been acknowledged already; its failure lives on in the
    // error code only.
    if (!setup.in() && setup.length > 0) return;
    reply(setup, r);
}

void Gadgetfs_Camera::reply(const Setup_Packet& setup, const Reply& r) {
    if (r.stall) {
        stall(setup);
        return;
    }
    if (setup.in()) {
        if (write(ep0_.get(), r.data.data(), r.data.size()) < 0 && options_.verbose)
            fprintf(stderr, "gadget: ep0 write: %s\n", strerror(errno));
    } else {
        acknowledge();
    }
}

void Gadgetfs_Camera::acknowledge() {
    // The status stage of a request without data: a read of length zero.
    uint8_t none = 0;
    if (read(ep0_.get(), &none, 0) < 0 && options_.verbose)
        fprintf(stderr, "gadget: ep0 ack: %s\n", strerror(errno));
}

void Gadgetfs_Camera::stall(const Setup_Packet& setup) {
    // gadgetfs stalls ep0 on an i/o in the direction the request does not have.
    uint8_t none = 0;
    ssize_t n = setup.in() ? read(ep0_.get(), &none, 0) : write(ep0_.get(), &none, 0);
    if ((n >= 0 || errno != EL2HLT) && options_.verbose)
        fprintf(stderr, "gadget: cannot stall: %s\n", strerror(errno));
}

bool Gadgetfs_Camera::read_out(const Setup_Packet& setup, std::vector<uint8_t>& data) {
    data.assign(setup.length, 0);
    ssize_t n = read(ep0_.get(), data.data(), data.size());
    if (n < 0) {
        fprintf(stderr, "gadget: data stage of %02x/%02x lost: %s\n", setup.request_type, setup.request,
                strerror(errno));
        return false;
    }
    data.resize(static_cast<size_t>(n));
    return true;
}

}  // namespace zelkora_gadget
