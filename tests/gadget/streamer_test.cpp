// SPDX-License-Identifier: LicenseRef-zelkora
// The gadget camera's frame writer: whole frames of the committed setting with a toggling
// frame id, and a new commit abandons the frame on its way so the next stream starts whole.
#include "Frame_Streamer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Uvc_Payloads.h"

namespace {

using namespace zelkora_gadget;

// A host that takes payloads only when the test lets it.
class Held_Sink : public Payload_Sink {
public:
    bool send(const std::vector<uint8_t>& payload) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t interrupts = interrupts_;
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return credit_ > 0 || interrupts_ != interrupts; });
        blocked_ = false;
        if (interrupts_ != interrupts) return false;
        --credit_;
        taken_.push_back(payload);
        changed_.notify_all();
        return true;
    }
    void interrupt(std::thread&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++interrupts_;
        changed_.notify_all();
    }
    uint16_t packet_size() const override { return 512; }

    void allow(size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        credit_ += n;
        changed_.notify_all();
    }
    // Waits until the writer blocks for want of credit; false on a timeout.
    bool wait_blocked() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_ && credit_ == 0; });
    }
    // Waits until `frames` whole frames (end-of-frame marks) were taken; false on a timeout.
    // A condition wait, not a sleep: sleeps may run on the virtual camera's clock here.
    bool wait_frames(size_t frames) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t ends = 0;
            for (const auto& p : taken_) ends += (p[1] & kHeaderEof) != 0;
            return ends >= frames;
        });
    }
    std::vector<std::vector<uint8_t>> taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t credit_ = 0;
    uint64_t interrupts_ = 0;
    bool blocked_ = false;
    std::vector<std::vector<uint8_t>> taken_;
};

// The frames in a run of payloads: data joined up to each end-of-frame mark.
struct Frame_Seen {
    uint8_t fid;
    std::vector<uint8_t> data;
};

std::vector<Frame_Seen> frames_of(const std::vector<std::vector<uint8_t>>& payloads) {
    std::vector<Frame_Seen> frames;
    Frame_Seen current{0, {}};
    bool open = false;
    for (const auto& p : payloads) {
        if (!open) current = {static_cast<uint8_t>(p[1] & kHeaderFid), {}};
        open = true;
        current.data.insert(current.data.end(), p.begin() + p[0], p.end());
        if (p[1] & kHeaderEof) {
            frames.push_back(current);
            open = false;
        }
    }
    return frames;
}

Stream_Settings setting(uint16_t width, uint16_t height) {
    Stream_Settings s;
    s.size = {width, height};
    s.interval = 10000;    // 1 ms: the test need not wait for frames
    s.max_payload = 1024;  // several payloads a frame
    return s;
}

bool is_jpeg(const std::vector<uint8_t>& d) {
    return d.size() > 4 && d[0] == 0xFF && d[1] == 0xD8 && d[d.size() - 2] == 0xFF && d[d.size() - 1] == 0xD9;
}

TEST(Gadget_Streamer, SendsWholeFramesWithAToggledFrameId) {
    Held_Sink sink;
    Frame_Streamer streamer;
    streamer.start(sink);
    streamer.commit(setting(320, 240));
    sink.allow(1000);
    EXPECT_TRUE(sink.wait_frames(3));
    streamer.stop();
    auto frames = frames_of(sink.taken());
    ASSERT_GE(frames.size(), 3u);
    EXPECT_GE(streamer.frames_sent(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(is_jpeg(frames[i].data)) << i;
        if (i > 0) {
            EXPECT_NE(frames[i].fid, frames[i - 1].fid) << i;
        }
    }
}

TEST(Gadget_Streamer, ACommitAbandonsTheFrameOnItsWayAndTheNextStartsWhole) {
    Held_Sink sink;
    Frame_Streamer streamer;
    streamer.start(sink);
    streamer.commit(setting(928, 400));
    sink.allow(1);  // the host takes the first payload, then stops
    ASSERT_TRUE(sink.wait_blocked());
    streamer.commit(setting(320, 240));  // returns only once the writer has let go
    sink.allow(1000);
    EXPECT_TRUE(sink.wait_frames(2));
    streamer.stop();
    auto taken = sink.taken();
    ASSERT_GE(taken.size(), 3u);
    EXPECT_EQ(taken[0][1] & kHeaderEof, 0) << "the first frame was cut after its first payload";
    // Everything after the cut is whole frames of the new setting.
    std::vector<std::vector<uint8_t>> after(taken.begin() + 1, taken.end());
    auto frames = frames_of(after);
    ASSERT_GE(frames.size(), 2u);
    for (const auto& f : frames) EXPECT_TRUE(is_jpeg(f.data));
    EXPECT_LT(frames[0].data.size(), 928u * 400u / 4) << "a 320x240 picture, not the rest of the old one";
}

TEST(Gadget_Streamer, StopReturnsWhileTheHostTakesNothing) {
    Held_Sink sink;
    Frame_Streamer streamer;
    streamer.start(sink);
    streamer.commit(setting(320, 240));
    ASSERT_TRUE(sink.wait_blocked());
    auto begin = std::chrono::steady_clock::now();
    streamer.stop();
    // It returns at once; the limit only tells a hang from a slow, loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_TRUE(sink.taken().empty());
}

}  // namespace
