// SPDX-License-Identifier: LicenseRef-zelkora
// The zelkora tool's capture as a process: frames of the asked format and size, each in a new file.
#include <gtest/gtest.h>

#include "Jpeg_Decode.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// Runs the tool's capture command under the launcher, then checks its exit status, what it printed
// and the files it left in the test's folder. Sizes are checked on the frames themselves, by
// decoding the JPEGs or counting the YUYV bytes, as well as in the report. Tests share this
// one-camera scenario, which stays unchanged because scenario() adds the log path to a copy.
const nlohmann::json kCamera = zelkora_test::scenario_json({zelkora_test::camera_json("SPCA2650")});

TEST_F(Tool_Test, CaptureSavesJpegFramesOfTheAskedSizeWithoutReplacingAFile) {
    std::filesystem::create_directories(dir / "frames");
    // Occupies number 1 before the run, so the tool meets a taken name in the middle of its
    // sequence.
    write_bytes(path("frames/frame-0001.mjpg"), {'k', 'e', 'e', 'p'});
    Tool_Run r = run(scenario(kCamera), "--json capture frames -n 3 --size 1280x720");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = r.json();
    EXPECT_EQ(doc["width"], 1280);
    EXPECT_EQ(doc["height"], 720);
    std::vector<std::string> names;
    for (const auto& f : doc["files"]) names.push_back(f["file"]);
    // Three frames are still written: 0000 is free, 0001 is skipped, and the rest move on to 0002
    // and 0003.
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

// The folder "out" is not created here, so the tool has to make it. YUYV is uncompressed at two
// bytes a pixel, so 320 x 240 gives exactly 153600 bytes.
TEST_F(Tool_Test, CaptureSavesYuyvFramesOfTwoBytesAPixel) {
    Tool_Run r = run(scenario(kCamera), "capture out -n 2 --format yuyv --size 320x240");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"out/frame-0000.yuyv", "out/frame-0001.yuyv"})
        EXPECT_EQ(read_bytes(path(name)).size(), 320u * 240 * 2);
    EXPECT_EQ(r.out, "out/frame-0000.yuyv: 153600 bytes\nout/frame-0001.yuyv: 153600 bytes\n");
}

// Three cameras on uvcvideo's layout (capture nodes 0, 2 and 4, each with its metadata node
// after it), each offering one frame size of its own: the size of the frames shows which camera
// was captured from.
TEST_F(Tool_Test, CaptureTakesFramesFromTheSelectedCameraWhateverItsNodeNumber) {
    auto camera = [](const char* chip, const char* node, const char* serial, const char* port, int w, int h) {
        // The inner pair starts with a number, not a string, so the JSON library reads it as an
        // array: "sizes" becomes a list holding one [w, h].
        return zelkora_test::camera_json(
            chip, node, {{"usb", {{"serial", serial}, {"port", port}}}, {"capture", {{"sizes", {{w, h}}}}}});
    };
    std::string s = scenario(
        zelkora_test::scenario_json({camera("SPCA2650", "/dev/video0", "VCAM0001", "1", 320, 240),
                                     camera("SPCA2281", "/dev/video2", "VCAM0002", "2", 640, 480),
                                     camera("SPCA2620", "/dev/video4", "VCAM0003", "3", 1280, 720)}));
    struct Case {
        const char* selection;
        const char* node;
        int width, height;
    };
    // Selects by serial, by position and by node path. Position 1 must give /dev/video2, the
    // second camera, and not the node numbered 1.
    for (const Case& c :
         {Case{"-d VCAM0002", "/dev/video2", 640, 480}, Case{"-d 1", "/dev/video2", 640, 480},
          Case{"-d /dev/video2", "/dev/video2", 640, 480}, Case{"-d VCAM0003", "/dev/video4", 1280, 720},
          Case{"-d 0", "/dev/video0", 320, 240}}) {
        SCOPED_TRACE(c.selection);
        std::string folder = std::string("f") + std::to_string(c.width);
        Tool_Run r = run(s, std::string(c.selection) + " --json capture " + folder + " -n 2 --size " +
                                std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json doc = r.json();
        EXPECT_EQ(doc["node"], c.node);
        ASSERT_EQ(doc["files"].size(), 2u);
        for (const auto& f : doc["files"]) {
            auto image = zelkora_test::decode_jpeg(read_bytes(path(f["file"])));
            EXPECT_TRUE(image.ok);
            EXPECT_EQ(image.width, static_cast<unsigned>(c.width));
            EXPECT_EQ(image.height, static_cast<unsigned>(c.height));
        }
        // Three cases ask for 640 and so share the folder f640. Without the removal, the later
        // ones would find frames 0000 and 0001 taken and number theirs from 0002.
        std::filesystem::remove_all(path(folder));
    }
}

// The two-camera scenario of scenarios/, as a user runs it: the second camera is /dev/video2.
TEST_F(Tool_Test, CaptureFromTheSecondCameraOfTheTwoCameraScenario) {
    // The stored scenario is passed as it is, without scenario(), so no request log path is added
    // for this run.
    Tool_Run r = run(std::string(ZELKORA_SOURCE_DIR) + "/scenarios/two-cameras.json",
                     "-d VCAM0002 --json capture f -n 1 --size 1280x720");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = r.json();
    EXPECT_EQ(doc["node"], "/dev/video2");
    EXPECT_EQ(doc["width"], 1280);
    EXPECT_EQ(doc["height"], 720);
    ASSERT_EQ(doc["files"].size(), 1u);
    EXPECT_TRUE(zelkora_test::decode_jpeg(read_bytes(path("f/frame-0000.mjpg"))).ok);
}

TEST_F(Tool_Test, CaptureRefusesAMalformedSizeOrFormat) {
    // In turn: no height, no width, an unknown format and a count of zero. Each must end with
    // status 2, which differs from the 4 of a busy camera.
    for (const char* args :
         {"capture f --size 640", "capture f --size x480", "capture f --format h264", "capture f -n 0"}) {
        Tool_Run r = run(scenario(kCamera), args);
        EXPECT_EQ(r.status, 2) << args << r.err;
    }
}

}  // namespace
