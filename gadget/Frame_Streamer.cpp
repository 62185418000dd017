// Writer thread of the gadget camera's bulk endpoint.
#include "Frame_Streamer.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

#include "Uvc_Payloads.h"

namespace zelkora_gadget {

namespace {

constexpr uint64_t kDistinctFrames = 8;  // frames rendered per setting before they come round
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

}  // namespace

Frame_Streamer::Frame_Streamer() : source_(80) { install_kick_handler(); }

Frame_Streamer::~Frame_Streamer() { stop(); }

void Frame_Streamer::start(int endpoint_fd, uint16_t packet_size) {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    fd_ = endpoint_fd;
    packet_size_ = packet_size;
    quit_ = false;
    streaming_ = false;
    thread_ = std::thread([this] { run(); });
}

void Frame_Streamer::commit(const Stream_Settings& settings) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        settings_ = settings;
        streaming_ = true;
        ++generation_;
    }
    wake_.notify_all();
    kick_until_seen();
}

void Frame_Streamer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        quit_ = true;
    }
    wake_.notify_all();
    kick_until_seen();
    thread_.join();
    fd_ = -1;
}

uint64_t Frame_Streamer::frames_written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void Frame_Streamer::kick_until_seen() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_ ? !thread_.joinable() || seen_ == UINT64_MAX : seen_ == generation_) return;
        }
        pthread_kill(thread_.native_handle(), kKickSignal);
        usleep(1000);
    }
}

const std::vector<uint8_t>& Frame_Streamer::frame_for(const Stream_Settings& s, uint64_t sequence) {
    auto key = std::make_tuple(static_cast<int>(s.pixel), s.size.width, s.size.height, sequence % kDistinctFrames);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    vcam::Frame_Format format = s.pixel == Pixel::Mjpeg ? vcam::Frame_Format::Mjpeg : vcam::Frame_Format::Yuyv;
    return cache_[key] = source_.render(format, s.size.width, s.size.height, sequence % kDistinctFrames);
}

void Frame_Streamer::run() {
    uint64_t sequence = 0;
    uint8_t frame_id = 0;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        uint64_t generation;
        Stream_Settings s;
        int fd;
        uint16_t packet;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || streaming_; });
            if (quit_) {
                seen_ = UINT64_MAX;
                return;
            }
            if (seen_ != generation_) next = std::chrono::steady_clock::now();
            generation = seen_ = generation_;
            s = settings_;
            fd = fd_;
            packet = packet_size_;
        }
        const std::vector<uint8_t>& frame = frame_for(s, sequence);
        bool whole = !frame.empty();
        for (const auto& p : payloads(frame, frame_id, s.max_payload, packet)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (quit_ || generation_ != generation) {
                    whole = false;
                    break;
                }
            }
            ssize_t n = write(fd, p.data(), p.size());
            if (n != static_cast<ssize_t>(p.size())) {
                whole = false;
                // Anything but an interruption means the host has gone (disconnect, reset):
                // wait for the next commit or the end instead of spinning.
                if (!(n < 0 && errno == EINTR)) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wake_.wait(lock, [&] { return quit_ || generation_ != generation; });
                }
                break;
            }
        }
        if (whole) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++frames_;
        }
        ++sequence;
        frame_id ^= 1;
        next += std::chrono::nanoseconds(static_cast<uint64_t>(s.interval) * 100);
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_until(lock, next, [&] { return quit_ || generation_ != generation; });
    }
}

}  // namespace zelkora_gadget
