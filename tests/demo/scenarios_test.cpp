// SPDX-License-Identifier: LicenseRef-zelkora
// The example scenarios shipped in scenarios/ load, and each of their cameras streams.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Vcam_Fixture.h"

namespace {

// Makes one test out of each JSON file in the scenarios directory, loads it into the virtual world
// of the test process and captures a frame from every camera with plain V4L2 calls. The names are
// collected before the tests run, so a new scenario is covered as soon as its file exists. The
// file name travels as the test parameter: the body builds the path from it, and the instantiation
// at the end derives the test's name from it.
std::vector<std::string> example_scenarios() {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ZELKORA_SOURCE_DIR) + "/scenarios"))
        if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
    return files;
}

class Example_Scenario_Test : public zelkora_test::Vcam_Test,
                              public testing::WithParamInterface<std::string> {};

TEST_P(Example_Scenario_Test, LoadsAndEveryCameraDeliversAFrame) {
    std::string path = std::string(ZELKORA_SOURCE_DIR) + "/scenarios/" + GetParam();
    bool loaded = false;
    // The assignment sits inside the macro so that an exception and a plain false are reported as
    // different failures.
    ASSERT_NO_THROW(loaded = world().load_scenario_file(path));
    ASSERT_TRUE(loaded) << path;
    ASSERT_GE(world().camera_count(), 1u);
    world().clock().set_virtual(true);  // whatever the scenario says: the test does not wait
    for (size_t i = 0; i < world().camera_count(); ++i) {
        vcam::Video_Node* node = world().node_of_camera(static_cast<int>(i));
        ASSERT_NE(node, nullptr);
        int fd = ::open(node->path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << node->path;
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        ASSERT_EQ(ioctl(fd, VIDIOC_REQBUFS, &request), 0);
        // Both buffers are queued before streaming starts; without a queued buffer there would be
        // nothing to fill and the dequeue below could not return a frame.
        for (uint32_t b = 0; b < 2; ++b) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = b;
            ASSERT_EQ(ioctl(fd, VIDIOC_QBUF, &buffer), 0);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(ioctl(fd, VIDIOC_STREAMON, &type), 0);
        v4l2_buffer frame{};
        frame.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        frame.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(ioctl(fd, VIDIOC_DQBUF, &frame), 0) << node->path;
        EXPECT_GT(frame.bytesused, 0u);
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Example_Scenario_Test, testing::ValuesIn(example_scenarios()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             // Cuts the five characters of ".json" and replaces what a test name
                             // may not contain, so "two-cams.json" would become "two_cams". File
                             // names that differ only in such characters would clash. The cast
                             // matters because isalnum is undefined for negative values.
                             for (char c : info.param.substr(0, info.param.size() - 5))
                                 name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
