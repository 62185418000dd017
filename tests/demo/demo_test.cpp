// SPDX-License-Identifier: LicenseRef-zelkora
// Whole programs on the virtual camera through zelkora-vcam-run: the demonstration program and
// a real V4L2 client (v4l2-ctl), each in a directory of its own, judged by what they saved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Jpeg_Decode.h"

namespace {

namespace fs = std::filesystem;
using zelkora_test::decode_jpeg;
using zelkora_test::decode_jpeg_sequence;
using zelkora_test::read_file;

// Runs client programs as child processes through a shell line and judges them by exit status,
// captured output and the files they leave behind. SetUp makes a fresh temporary directory, run()
// puts the child's input there, starts it under the camera wrapper and reads both output streams
// back, and TearDown removes the directory again. That directory is the state a test shares with
// its child, so files prepared for the child must be written before run() is called. quoted() adds
// single quotes for the shell and escapes nothing, so its argument must not contain a single
// quote.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// status is the exit code of the shell line, and stays -1 when that line did not end by a normal
// exit.
struct Program_Run {
    int status = -1;
    std::string out, err;
};

class Program_Test : public testing::Test {
protected:
    void SetUp() override {
        // The test name and process id keep tests that run at the same time apart. An old
        // directory can still carry the same name when a process id comes round again, so it is
        // removed before use.
        dir = fs::temp_directory_path() /
              ("zelkora-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // A failed test keeps its directory, so the output and the saved frames can be looked at
        // afterwards.
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Runs `command` in the test's directory under the virtual camera of `scenario`. The wrapper
    // chooses the sanitizer options of the child.
    Program_Run run(const std::string& scenario, const std::string& command, const std::string& input = "") {
        // The stream is a temporary that closes at the end of this statement, so the input is on
        // disk before the shell opens it.
        std::ofstream(dir / "stdin") << input;
        // The umask of 000 lets created files show exactly the mode the program asked for, which
        // the demo test checks. The command goes in unquoted so that it can carry arguments, which
        // means a caller must quote any path inside it. The redirections name files in the test's
        // directory because the cd comes first.
        std::string line = "cd " + quoted(dir.string()) + " && umask 000 && unset ASAN_OPTIONS && " +
                           quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                           quoted(scenario) + " " + command + " < stdin > stdout 2> stderr";
        Program_Run r;
        int status = system(line.c_str());
        // system() returns a wait status, not an exit code: exit code 1 arrives as 256 and is
        // unpacked to 1. Should system() itself fail with -1, WIFEXITED is false and the result is
        // -1 too.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = text(dir / "stdout");
        r.err = text(dir / "stderr");
        return r;
    }
    static std::string text(const fs::path& p) {
        auto bytes = read_file(p.string());
        return std::string(bytes.begin(), bytes.end());
    }
    // Lists names without their directory. The extension filter leaves out stdin, stdout and
    // stderr, which live in the same place, and the sort is needed because directory iteration has
    // no defined order.
    std::vector<std::string> frame_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".mjpg") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Quoted here because run() inserts the command as it stands. The scenario path below is left
    // bare because run() quotes it itself, and quoting it twice would break the shell line.
    static std::string demo() { return quoted(std::string(ZELKORA_BUILD_DIR) + "/capture/zelkora-demo"); }
    static std::string demo_scenario() { return std::string(ZELKORA_SOURCE_DIR) + "/scenarios/demo.json"; }

    fs::path dir;
};

TEST_F(Program_Test, DemoSavesFiveFramesAsDecodableJpegFiles) {
    // Longer files of an earlier run for buffers 0 and 1: nothing of them may survive behind the
    // new frames. The files of buffers 2 and 3 are new and show the mode they are created with.
    for (int index = 0; index < 2; ++index)
        std::ofstream(dir / (std::to_string(index) + ".mjpg")) << std::string(1 << 20, 'x');
    // Two empty lines are all the input the demo gets; a further read meets the end of the file.
    Program_Run r = run(demo_scenario(), demo(), "\n\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("brefor to ZelkoraSetCamParam \n"), std::string::npos);
    EXPECT_NE(r.out.find("brefor to get frame \n"), std::string::npos);
    EXPECT_NE(r.out.find("width[928] height[400] pixelformat[0]\n"), std::string::npos) << r.out;

    // One match needs both lines directly after each other. It captures the buffer index, the
    // frame's size in bytes and the first bytes of the frame as a hexadecimal number.
    std::regex saving("saving ([0-9]+) images\nthe off\\[([0-9]+)\\] buf\\[(0x[0-9a-f]+)\\]\n");
    std::vector<int> indices;
    std::map<int, size_t> last_size;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), saving); it != std::sregex_iterator();
         ++it) {
        int index = std::stoi((*it)[1]);
        indices.push_back(index);
        // A later frame of the same buffer replaces the size, because its file is written again:
        // buffer 0 is saved twice and only the second size can match the file.
        last_size[index] = std::stoul((*it)[2]);
        std::string buf = (*it)[3];
        // The bytes FF D8 read as a little-endian integer give d8ff in the lowest four digits,
        // whatever the bytes after them put in front.
        EXPECT_EQ(buf.substr(buf.size() - 4), "d8ff") << "an MJPEG frame starts with FF D8";
    }
    size_t saving_lines = 0, offset_lines = 0;
    // Counted apart from the regular expression, so that a line without its partner, which the
    // pattern would silently pass over, still shows up as a wrong count.
    for (size_t p = 0; (p = r.out.find("saving ", p)) != std::string::npos; ++p) ++saving_lines;
    for (size_t p = 0; (p = r.out.find("the off[", p)) != std::string::npos; ++p) ++offset_lines;
    EXPECT_EQ(saving_lines, 5u);
    EXPECT_EQ(offset_lines, 5u);
    // Four buffers and five frames: the first buffer comes round a second time.
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 0}));

    EXPECT_EQ(frame_files(), (std::vector<std::string>{"0.mjpg", "1.mjpg", "2.mjpg", "3.mjpg"}));
    for (const auto& [index, size] : last_size) {
        fs::path file = dir / (std::to_string(index) + ".mjpg");
        auto bytes = read_file(file.string());
        EXPECT_EQ(bytes.size(), size) << file << " holds exactly its last frame";
        auto image = decode_jpeg(bytes);
        EXPECT_TRUE(image.ok) << file;
        EXPECT_EQ(image.width, 928u);
        EXPECT_EQ(image.height, 400u);
        // The decoder must use up the whole file, so nothing may follow the end of the image.
        EXPECT_EQ(image.consumed, bytes.size());
        // The expected mode is 0644. Files 0 and 1 were created by the test itself, and
        // overwriting a file does not change its mode, so they say nothing about the demo.
        if (index >= 2) {
            EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
        }
    }
}

TEST_F(Program_Test, DemoWithoutCameraTouchesNoFrameAndStillExitsZero) {
    std::ofstream(dir / "empty.json") << R"({"virtual_time": true, "cameras": []})";
    Program_Run r = run((dir / "empty.json").string(), demo(), "\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("open /dev/0 error\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("saving"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not compatible"), std::string::npos)
        << "nothing may be released for a missing frame";
    EXPECT_TRUE(frame_files().empty());
}

// ---- a real V4L2 client --------------------------------------------------------------------

class V4l2_Ctl_Test : public Program_Test {
protected:
    void SetUp() override {
        // Skipping returns before the base SetUp, so no directory is made and the test body does
        // not run.
        if (system("command -v v4l2-ctl > /dev/null 2>&1") != 0) GTEST_SKIP() << "v4l2-ctl is not installed";
        Program_Test::SetUp();
    }
};

TEST_F(V4l2_Ctl_Test, StreamsFiveMjpegFramesThroughMemoryMappedBuffers) {
    Program_Run r = run(demo_scenario(),
                        "v4l2-ctl -d /dev/video0 --set-fmt-video=width=928,height=400,pixelformat=MJPG "
                        "--stream-mmap --stream-count=5 --stream-to=frames.mjpg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto bytes = read_file((dir / "frames.mjpg").string());
    auto images = decode_jpeg_sequence(bytes);
    ASSERT_EQ(images.size(), 5u);
    size_t total = 0;
    for (const auto& image : images) {
        EXPECT_TRUE(image.ok);
        EXPECT_EQ(image.width, 928u);
        EXPECT_EQ(image.height, 400u);
        total += image.consumed;
    }
    // The lengths of the decoded images add up to the file size only if there are no stray bytes
    // before, between or after them.
    EXPECT_EQ(total, bytes.size()) << "nothing but the five frames";
}

TEST_F(V4l2_Ctl_Test, StreamsYuyvFramesOfTwoBytesAPixel) {
    Program_Run r = run(demo_scenario(),
                        "v4l2-ctl -d /dev/video0 --set-fmt-video=width=640,height=480,pixelformat=YUYV "
                        "--stream-mmap --stream-count=3 --stream-to=frames.yuv");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Raw frames have no header or padding here, so the size is exact: 3 frames of 640 x 480 x 2
    // bytes are 1843200 bytes.
    EXPECT_EQ(fs::file_size(dir / "frames.yuv"), 3u * 640u * 480u * 2u);
}

TEST_F(V4l2_Ctl_Test, PollingClientGetsItsFramesWhenTheDescriptorTurnsReadable) {
    // With --stream-poll the client waits for the descriptor before it dequeues, so this run fails
    // if readiness is not signalled, even where a blocking dequeue would work.
    Program_Run r = run(demo_scenario(),
                        "v4l2-ctl -d /dev/video0 --set-fmt-video=width=928,height=400,pixelformat=MJPG "
                        "--stream-mmap --stream-poll --stream-count=5 --stream-to=frames.mjpg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto images = decode_jpeg_sequence(read_file((dir / "frames.mjpg").string()));
    ASSERT_EQ(images.size(), 5u);
    for (const auto& image : images) EXPECT_TRUE(image.ok);
}

TEST_F(V4l2_Ctl_Test, ListsTheFormatsAndSizesOfTheCamera) {
    Program_Run r = run(demo_scenario(), "v4l2-ctl -d /dev/video0 --list-formats-ext");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only these substrings are required, so a scenario may offer more formats and sizes without
    // breaking the test.
    EXPECT_NE(r.out.find("'MJPG' (Motion-JPEG, compressed)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'YUYV' (YUYV 4:2:2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Size: Discrete 928x400"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Interval: Discrete 0.033s (30.000 fps)"), std::string::npos) << r.out;
}

}  // namespace
