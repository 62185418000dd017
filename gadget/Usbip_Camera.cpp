// SPDX-License-Identifier: LicenseRef-zelkora
// USB/IP front-end of the gadget camera: attach to vhci_hcd, serve its requests, restarts.
#include "Usbip_Camera.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include "Usbip_Wire.h"
#include "model/Camera_Model.h"
#include "model/Virtual_Clock.h"

namespace zelkora_gadget {

namespace {

constexpr uint32_t kDirIn = 1;
constexpr unsigned kHighSpeed = 3;            // USB_SPEED_HIGH
constexpr uint32_t kDevid = (1u << 16) | 2u;  // what our side calls the device: bus 1, device 2
constexpr uint8_t kStreamEndpointNumber = 1;
// More packets than any host queues in one transfer (uvcvideo queues 32): a count beyond it is
// a broken link, not a transfer to wait for.
constexpr uint32_t kMaxIsoPackets = 1024;

// A stream socket may take only part of a message, so the rest is written in further turns. A
// signal in between must not end the loop, or the peer would read the next header from the middle
// of this message.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

Usbip_Camera::Usbip_Camera(Uvc_Device& device, Usbip_Options options)
    : device_(device), options_(std::move(options)) {}

Usbip_Camera::~Usbip_Camera() { detach(); }

bool Usbip_Camera::attach() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        fprintf(stderr, "gadget: socketpair: %s\n", strerror(errno));
        return false;
    }
    zelkora::Unique_Fd ours(pair[0]), kernels(pair[1]);
    // vhci_hcd takes the socket from our descriptor table when we name it in "attach"; the
    // port stays busy for a moment after a detach, so a re-attach is tried for a while.
    std::string line = std::to_string(options_.port) + " " + std::to_string(pair[1]) + " " +
                       std::to_string(kDevid) + " " + std::to_string(kHighSpeed);
    bool attached = false;
    for (int attempt = 0; attempt < 100 && !attached; ++attempt) {
        std::ofstream attach(options_.vhci + "/attach");
        attach << line;
        attach.flush();
        attached = attach.good();
        if (!attached) vcam::Virtual_Clock::real_sleep(50000000ull);
    }
    kernels.reset();  // the kernel holds its own reference now
    if (!attached) {
        fprintf(stderr, "gadget: vhci_hcd refused \"%s\" on %s/attach\n", line.c_str(),
                options_.vhci.c_str());
        return false;
    }
    socket_ = std::move(ours);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = false;
        bulk_.clear();
        iso_.clear();
        any_submit_ = false;
        cancelled_ahead_.clear();
    }
    streamer_.start(*this);
    vcam::Camera_Model& model = device_.model();
    fprintf(stderr, "gadget: on the bus (USB/IP, port %u) as %s %s:%s (%s), streaming %s\n", options_.port,
            model.chip.c_str(), model.usb.vid.c_str(), model.usb.pid.c_str(), model.usb.product.c_str(),
            device_.transfer() == Stream_Transfer::Isochronous ? "isochronously" : "over bulk");
    return true;
}

void Usbip_Camera::detach() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        bulk_.clear();
        iso_.clear();
    }
    queued_.notify_all();
    streamer_.stop();
    if (socket_.valid()) {
        // vhci_hcd sees the link end and removes the device.
        shutdown(socket_.get(), SHUT_RDWR);
        socket_.reset();
    }
}

int Usbip_Camera::run(const std::atomic<bool>& stop, std::atomic<bool>& save,
                      const std::function<void()>& on_save) {
    stop_ = &stop;
    save_ = &save;
    on_save_ = on_save;
    // Requests of one camera are answered in order by this thread; rendering runs apart at
    // normal priority, so a slow frame never delays a control transfer.
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_max(SCHED_FIFO) / 2;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
    if (!attach()) return 1;
    while (!stop) {
        if (save.exchange(false)) on_save();
        if (device_.take_restart()) {
            detach();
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
            if (!attach()) return 1;
            continue;
        }
        if (!serve()) {
            if (stop) break;
            if (save.exchange(false)) on_save();
            fprintf(stderr, "gadget: the host dropped the link\n");
            detach();
            return 0;
        }
    }
    detach();
    if (save.exchange(false)) on_save();
    return 0;
}

bool Usbip_Camera::read_all(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(socket_.get(), p, n);
        if (r < 0 && errno == EINTR) {
            if (*stop_) return false;
            // Between requests (or within the bytes of one not yet handled) the model is
            // consistent: a save asked for by a signal can be made right here.
            if (save_->exchange(false)) on_save_();
            continue;
        }
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool Usbip_Camera::serve() {
    uint8_t header[kUsbipHeader];
    if (!read_all(header, kUsbipHeader)) return false;
    uint32_t command = be32(header);
    if (command == kUsbipCmdSubmit) return submit(header);
    if (command == kUsbipCmdUnlink) {
        unlink(be32(header + kUsbipSeqnum), be32(header + 20));
        return true;
    }
    fprintf(stderr, "gadget: unknown USB/IP command %u\n", command);
    return false;
}

bool Usbip_Camera::submit(const uint8_t* header) {
    uint32_t seqnum = be32(header + kUsbipSeqnum);
    uint32_t direction = be32(header + kUsbipDirection);
    uint32_t ep = be32(header + kUsbipEndpoint);
    uint32_t length = be32(header + kUsbipLength);
    // vhci_hcd follows an isochronous transfer with a descriptor a packet; no other has packets.
    uint32_t packets = be32(header + kUsbipPackets);
    if (packets > kMaxIsoPackets) {
        fprintf(stderr, "gadget: a transfer of %u isochronous packets\n", packets);
        return false;
    }
    std::vector<uint8_t> out;
    if (direction != kDirIn && length > 0) {
        out.resize(length);
        if (!read_all(out.data(), length)) return false;
    }
    std::vector<uint8_t> descriptors(size_t{packets} * kUsbipIsoDescriptor);
    if (packets > 0 && !read_all(descriptors.data(), descriptors.size())) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_submit_ = seqnum;
        any_submit_ = true;
        // Unlinked before it came: the unlink's answer was its end.
        if (cancelled_ahead_.erase(seqnum) > 0) return true;
    }
    if (ep == 0) {
        control(seqnum, header + kUsbipSetup, direction, std::move(out));
        return true;
    }
    if (ep == kStreamEndpointNumber && direction == kDirIn) {
        const bool isochronous = device_.transfer() == Stream_Transfer::Isochronous;
        // The isochronous endpoint exists only in the alternate settings that have bandwidth.
        if (isochronous && packets > 0 && device_.streaming_alternate() != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            iso_.queue(seqnum, iso_descriptors(descriptors.data(), packets));
            queued_.notify_all();
            return true;
        }
        if (!isochronous && packets == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            bulk_.push_back({seqnum, length});
            queued_.notify_all();
            return true;
        }
    }
    send_ret_submit(seqnum, -EPIPE, nullptr, 0, 0);  // no such endpoint: a stall
    return true;
}

void Usbip_Camera::control(uint32_t seqnum, const uint8_t* s, uint32_t direction, std::vector<uint8_t> out) {
    Setup_Packet setup;
    setup.request_type = s[0];
    setup.request = s[1];
    // The setup packet keeps USB's little-endian order, unlike the words around it: bytes 00 01
    // give 0x0100.
    setup.value = static_cast<uint16_t>(s[2] | s[3] << 8);
    setup.index = static_cast<uint16_t>(s[4] | s[5] << 8);
    setup.length = static_cast<uint16_t>(s[6] | s[7] << 8);
    Reply r = device_.request(setup, out);
    if (options_.verbose)
        fprintf(stderr, "gadget: setup %02x %02x value %04x index %04x length %u%s\n", setup.request_type,
                setup.request, setup.value, setup.index, setup.length, r.stall ? " stalled" : "");
    // Comparing the counter finds a commit without decoding the request. commit() returns once the
    // writer has switched, so the host gets its answer only after that. mutex_ must be free here,
    // since the writer and interrupt() both take it.
    if (device_.function().commits() != commits_seen_) {
        commits_seen_ = device_.function().commits();
        // A new stream: the frame being sent is abandoned, the next starts whole.
        streamer_.commit(device_.function().committed());
    }
    if (r.stall) {
        send_ret_submit(seqnum, -EPIPE, nullptr, 0, 0);
    } else if (direction == kDirIn) {
        send_ret_submit(seqnum, 0, r.data.data(), static_cast<uint32_t>(r.data.size()),
                        static_cast<uint32_t>(r.data.size()));
    } else {
        send_ret_submit(seqnum, 0, nullptr, 0, static_cast<uint32_t>(out.size()));
    }
}

void Usbip_Camera::unlink(uint32_t seqnum, uint32_t victim) {
    std::vector<uint8_t> reply(kUsbipHeader, 0);
    put_be32(reply, 0, kUsbipRetUnlink);
    put_be32(reply, 4, seqnum);
    std::lock_guard<std::mutex> lock(mutex_);
    int32_t status = 0;  // already answered: nothing left to cancel
    for (auto it = bulk_.begin(); it != bulk_.end(); ++it) {
        if (it->seqnum != victim) continue;
        bulk_.erase(it);
        status = -ECONNRESET;
        break;
    }
    // A partly filled isochronous transfer loses what it holds, as on a real bus.
    if (status == 0 && iso_.cancel(victim)) status = -ECONNRESET;
    // A device's transfers come in the order of their numbers: one numbered after the last that
    // came has not come yet, and is cancelled ahead of it.
    if (status == 0 && (!any_submit_ || static_cast<int32_t>(victim - last_submit_) > 0)) {
        cancelled_ahead_.insert(victim);
        status = -ECONNRESET;
    }
    put_be32(reply, 20, static_cast<uint32_t>(status));
    if (socket_.valid()) write_all(socket_.get(), reply.data(), reply.size());
}

bool Usbip_Camera::send_ret_submit(uint32_t seqnum, int32_t status, const uint8_t* data, uint32_t length,
                                   uint32_t actual) {
    std::vector<uint8_t> reply(kUsbipHeader + length, 0);
    put_be32(reply, 0, kUsbipRetSubmit);
    put_be32(reply, 4, seqnum);
    put_be32(reply, 20, static_cast<uint32_t>(status));
    put_be32(reply, 24, actual);
    if (length > 0) memcpy(reply.data() + kUsbipHeader, data, length);
    std::lock_guard<std::mutex> lock(mutex_);
    return send_raw(reply);
}

bool Usbip_Camera::send_raw(const std::vector<uint8_t>& bytes) {
    return socket_.valid() && write_all(socket_.get(), bytes.data(), bytes.size());
}

bool Usbip_Camera::send(const std::vector<uint8_t>& payload) {
    if (device_.transfer() == Stream_Transfer::Isochronous) return send_isochronous(payload);
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t interrupts = interrupts_;
    size_t at = 0;
    do {
        queued_.wait(lock, [&] { return gone_ || interrupts_ != interrupts || !bulk_.empty(); });
        if (gone_ || interrupts_ != interrupts) return false;
        Pending p = bulk_.front();
        bulk_.pop_front();
        // A payload longer than the transfer continues in the next one, as on a real bus.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(p.length, payload.size() - at));
        std::vector<uint8_t> reply(kUsbipHeader + n, 0);
        put_be32(reply, 0, kUsbipRetSubmit);
        put_be32(reply, 4, p.seqnum);
        put_be32(reply, 24, n);
        memcpy(reply.data() + kUsbipHeader, payload.data() + at, n);
        if (!send_raw(reply)) return false;
        at += n;
    } while (at < payload.size());
    return true;
}

bool Usbip_Camera::send_isochronous(const std::vector<uint8_t>& payload) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t interrupts = interrupts_;
    size_t at = 0;
    for (;;) {
        queued_.wait(lock, [&] { return gone_ || interrupts_ != interrupts || !iso_.empty(); });
        if (gone_ || interrupts_ != interrupts) return false;
        std::vector<Iso_Transfer> done;
        const bool placed = iso_.put(payload, at, done);
        for (const Iso_Transfer& t : done)
            if (!send_raw(iso_ret_submit(t))) return false;
        if (placed) return true;
    }
}

void Usbip_Camera::interrupt(std::thread&) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A counter needs no reset: each send() compares it with the value it saw on entry.
        ++interrupts_;
    }
    queued_.notify_all();
}

}  // namespace zelkora_gadget
