// SPDX-License-Identifier: LicenseRef-zelkora
// What other programs captured from a gadget camera through uvcvideo: the stage script runs
// v4l2-ctl and ffmpeg at 640x480 MJPEG, and every frame they stored must be one whole picture
// the gadget sent, decoding to that size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gadget_Camera.h"
#include "Gadget_Pictures.h"

namespace zelkora_guest {
namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

void expect_picture(const std::vector<std::vector<uint8_t>>& pictures, const uint8_t* data, size_t bytes,
                    const std::string& what) {
    EXPECT_GE(picture_of(pictures, data, bytes), 0)
        << what << " (" << bytes << " bytes) is no picture the gadget sent";
    Decoded d = decode_jpeg(data, bytes);
    EXPECT_TRUE(d.ok) << what;
    EXPECT_EQ(d.width, kWidth) << what;
    EXPECT_EQ(d.height, kHeight) << what;
}

// v4l2-ctl's --stream-to writes the frames one after another: the file must be a sequence of
// the gadget's pictures and nothing else.
TEST(Peer_Captures, V4l2CtlStoredWholeFramesOnly) {
    std::string path = env_or_fail("ZELKORA_PEER_DIR") + "/v4l2-ctl.mjpg";
    std::vector<uint8_t> file = read_file(path);
    ASSERT_FALSE(file.empty()) << path;
    auto pictures = gadget_pictures(kWidth, kHeight);
    size_t at = 0;
    int frames = 0;
    while (at < file.size()) {
        int which = -1;
        for (size_t i = 0; i < pictures.size() && which < 0; ++i)
            if (file.size() - at >= pictures[i].size() &&
                std::equal(pictures[i].begin(), pictures[i].end(), file.begin() + static_cast<long>(at)))
                which = static_cast<int>(i);
        ASSERT_GE(which, 0) << "bytes from " << at << " of " << path << " are no picture the gadget sent";
        expect_picture(pictures, file.data() + at, pictures[which].size(), "frame " + std::to_string(frames));
        at += pictures[which].size();
        ++frames;
    }
    EXPECT_EQ(frames, 5) << "v4l2-ctl was asked for 5 frames";
}

TEST(Peer_Captures, FfmpegStoredFiveWholeFrames) {
    std::string dir = env_or_fail("ZELKORA_PEER_DIR");
    auto pictures = gadget_pictures(kWidth, kHeight);
    for (int n = 1; n <= 5; ++n) {
        std::string path = dir + "/ffmpeg-" + std::to_string(n) + ".jpg";
        std::vector<uint8_t> file = read_file(path);
        ASSERT_FALSE(file.empty()) << path;
        expect_picture(pictures, file.data(), file.size(), path);
    }
    EXPECT_TRUE(read_file(dir + "/ffmpeg-6.jpg").empty()) << "ffmpeg was asked for 5 frames";
}

}  // namespace
}  // namespace zelkora_guest
