// The zelkora tool's capture as a process: frames of the asked format and size, each in a new file.
#include <gtest/gtest.h>

#include "Jpeg_Decode.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

const nlohmann::json kCamera = zelkora_test::scenario_json({zelkora_test::camera_json("SPCA2650")});

TEST_F(Tool_Test, CaptureSavesJpegFramesOfTheAskedSizeWithoutReplacingAFile) {
    std::filesystem::create_directories(dir / "frames");
    write_bytes(path("frames/frame-0001.mjpg"), {'k', 'e', 'e', 'p'});
    Tool_Run r = run(scenario(kCamera), "--json capture frames -n 3 --size 1280x720");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = r.json();
    EXPECT_EQ(doc["width"], 1280);
    EXPECT_EQ(doc["height"], 720);
    std::vector<std::string> names;
    for (const auto& f : doc["files"]) names.push_back(f["file"]);
    EXPECT_EQ(names, (std::vector<std::string>{"frames/frame-0000.mjpg", "frames/frame-0002.mjpg",
                                               "frames/frame-0003.mjpg"}));
    for (const auto& name : names) {
        auto image = zelkora_test::decode_jpeg(read_bytes(path(name)));
        EXPECT_TRUE(image.ok) << name;
        EXPECT_EQ(image.width, 1280u) << name;
        EXPECT_EQ(image.height, 720u) << name;
    }
    EXPECT_EQ(read_bytes(path("frames/frame-0001.mjpg")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(Tool_Test, CaptureSavesYuyvFramesOfTwoBytesAPixel) {
    Tool_Run r = run(scenario(kCamera), "capture out -n 2 --format yuyv --size 320x240");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"out/frame-0000.yuyv", "out/frame-0001.yuyv"})
        EXPECT_EQ(read_bytes(path(name)).size(), 320u * 240 * 2);
    EXPECT_EQ(r.out, "out/frame-0000.yuyv: 153600 bytes\nout/frame-0001.yuyv: 153600 bytes\n");
}

TEST_F(Tool_Test, CaptureRefusesAMalformedSizeOrFormat) {
    for (const char* args :
         {"capture f --size 640", "capture f --size x480", "capture f --format h264", "capture f -n 0"}) {
        Tool_Run r = run(scenario(kCamera), args);
        EXPECT_EQ(r.status, 2) << args << r.err;
    }
}

}  // namespace
