// SPDX-License-Identifier: LicenseRef-zelkora
// Programs people use with cameras, unmodified, on the virtual camera: GStreamer's v4l2src in
// its I/O modes and formats, ffmpeg under virtual time.
#include <string>
#include <vector>

#include "Jpeg_Decode.h"
#include "Program_Fixture.h"

namespace {

using zelkora_test::decode_jpeg;
using zelkora_test::Program_Test;
using zelkora_test::read_file;

struct Gst_Case {
    const char* name;
    // Pasted into the pipeline as properties of v4l2src; an empty string leaves the element's own
    // I/O mode in place.
    const char* source_options;
    bool jpeg;
};

void PrintTo(const Gst_Case& c, std::ostream* os) { *os << c.name; }

const Gst_Case kGstCases[] = {
    {"mjpeg", "", true}, {"mjpeg_mmap", "io-mode=mmap", true}, {"mjpeg_dmabuf", "io-mode=dmabuf", true},
    {"yuy2", "", false}, {"yuy2_mmap", "io-mode=mmap", false}, {"yuy2_dmabuf", "io-mode=dmabuf", false},
};

class Gstreamer_Test : public Program_Test, public testing::WithParamInterface<Gst_Case> {};

TEST_P(Gstreamer_Test, V4l2srcDeliversThirtyFrames) {
    const Gst_Case& c = GetParam();
    std::string pipeline =
        std::string("gst-launch-1.0 v4l2src device=/dev/video0 num-buffers=30 ") + c.source_options;
    if (c.jpeg)
        pipeline +=
            " ! image/jpeg,width=928,height=400 ! tee name=t ! queue ! jpegdec ! fakesink"
            " t. ! queue ! multifilesink location=frame%02d.jpg";
    else
        pipeline += " ! video/x-raw,format=YUY2,width=928,height=400 ! filesink location=frames.yuv";
    auto r = run(scenario("demo.json"), pipeline);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Got EOS"), std::string::npos) << r.out;
    if (c.jpeg) {
        for (int i = 0; i < 30; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "frame%02d.jpg", i);
            auto image = decode_jpeg(read_file((dir / name).string()));
            EXPECT_TRUE(image.ok) << name;
            EXPECT_EQ(image.width, 928u) << name;
            EXPECT_EQ(image.height, 400u) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "frame30.jpg"));
    } else {
        EXPECT_EQ(std::filesystem::file_size(dir / "frames.yuv"), 30u * 928u * 400u * 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Gstreamer_Test, testing::ValuesIn(kGstCases),
                         [](const testing::TestParamInfo<Gst_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Program_Test, FfmpegGrabsOneFrameUnderVirtualTime) {
    auto r =
        run(scenario("demo.json"),
            "ffmpeg -nostdin -loglevel error -f v4l2 -input_format mjpeg -video_size 928x400 -i /dev/video0 "
            "-frames:v 1 -c copy -f image2 one.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    auto image = decode_jpeg(read_file((dir / "one.jpg").string()));
    EXPECT_TRUE(image.ok);
    EXPECT_EQ(image.width, 928u);
    EXPECT_EQ(image.height, 400u);
}

}  // namespace
