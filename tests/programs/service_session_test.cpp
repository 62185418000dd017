// SPDX-License-Identifier: LicenseRef-zelkora
// One launcher, one world: the separate processes of a session (a shell script's commands, a
// program in the background) see the same cameras and their state, as on a plugged-in camera.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Jpeg_Decode.h"
#include "Program_Fixture.h"

namespace {

using zelkora_test::decode_jpeg;
using zelkora_test::decode_jpeg_sequence;
using zelkora_test::Program_Test;
using zelkora_test::read_file;

std::string tool() { return std::string(ZELKORA_BUILD_DIR) + "/zelkora"; }
std::string demo() { return std::string(ZELKORA_BUILD_DIR) + "/capture/zelkora-demo"; }

std::string noise_bytes(size_t n, unsigned start) {
    std::mt19937 generator(start);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

TEST_F(Program_Test, ARegisterWrittenByOneProcessIsReadBackByTheNext) {
    write_file("session.sh", "'" + tool() + "' reg set 2300 5a && '" + tool() + "' reg get 2300\n");
    auto r = run(scenario("demo.json"), "sh session.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x5A\n") << r.err;
    // A new session is a camera just plugged in.
    write_file("fresh.sh", "'" + tool() + "' reg get 2300\n");
    auto fresh = run(scenario("demo.json"), "sh fresh.sh");
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out, "0x00\n");
}

TEST_F(Program_Test, AFlashPieceWrittenByOneProcessIsReadBackByTheNext) {
    const std::string piece = noise_bytes(4096, 7);
    write_file("piece.bin", piece);
    write_file("session.sh",
               "'" + tool() + "' piece write 1 piece.bin && '" + tool() + "' piece read 1 back.bin\n");
    auto r = run(scenario("demo.json"), "sh session.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("back.bin"), piece);
}

// The first process streams (real time, 10 frames a second) until it is stopped; once it has
// delivered a frame, a second process's buffer request is refused as uvcvideo refuses it.
TEST_F(Program_Test, ASecondStreamingProcessGetsEbusyWhileTheFirstStreams) {
    write_file("slow.json", R"({"capture": {"fps": 10}, "cameras": [{"node": "/dev/video0"}]})");
    write_file(
        "session.sh",
        "v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1000000 --stream-to=/dev/null > first.out 2>&1 "
        "&\n"
        "first=$!\n"
        "i=0; while ! grep -q '<' first.out && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
        "v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1 --stream-to=second.raw > second.out 2>&1\n"
        "kill $first; wait $first\n"
        "v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=1 --stream-to=third.raw > third.out 2>&1\n");
    auto r = run(dir / "slow.json", "sh session.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(text("first.out").find('<'), std::string::npos) << text("first.out");
    EXPECT_NE(text("second.out").find("VIDIOC_REQBUFS returned -1 (Device or resource busy)"),
              std::string::npos)
        << text("second.out");
    EXPECT_EQ(text("second.raw"), "");
    // The stream ended with its process: the camera is free again.
    EXPECT_EQ(text("third.out").find("busy"), std::string::npos) << text("third.out");
    auto frame = decode_jpeg(read_file((dir / "third.raw").string()));
    EXPECT_TRUE(frame.ok);
    EXPECT_EQ(frame.width, 640u);
}

// The demo sets 928x400 MJPEG; v4l2-ctl, run next, finds the camera in that format and captures
// from it; then the demo captures again.
TEST_F(Program_Test, DemoAndV4l2CtlCaptureInTurnFromTheSameCamera) {
    write_file("enter.txt", "\n\n");
    write_file("session.sh",
               "v4l2-ctl -d /dev/video0 --get-fmt-video > before.txt\n"
               "'" +
                   demo() +
                   "' < enter.txt > demo1.out 2>&1 || exit 11\n"
                   "mkdir first && mv ./*.mjpg first/\n"
                   "v4l2-ctl -d /dev/video0 --get-fmt-video > after.txt\n"
                   "v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=2 --stream-to=ctl.mjpg || exit 12\n"
                   "'" +
                   demo() + "' < enter.txt > demo2.out 2>&1 || exit 13\n");
    auto r = run(scenario("demo.json"), "sh session.sh");
    ASSERT_EQ(r.status, 0) << r.err << text("demo1.out") << text("demo2.out");
    EXPECT_NE(text("before.txt").find("Width/Height      : 640/480"), std::string::npos)
        << text("before.txt");
    EXPECT_NE(text("after.txt").find("Width/Height      : 928/400"), std::string::npos) << text("after.txt");
    auto frames = decode_jpeg_sequence(read_file((dir / "ctl.mjpg").string()));
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.ok);
        EXPECT_EQ(frame.width, 928u);
        EXPECT_EQ(frame.height, 400u);
    }
    for (const std::string& folder : {std::string("first/"), std::string()}) {
        auto image = decode_jpeg(read_file((dir / (folder + "0.mjpg")).string()));
        EXPECT_TRUE(image.ok) << folder;
        EXPECT_EQ(image.width, 928u) << folder;
    }
}

// Two processes write a piece each; the flash is saved once, when the session ends, and a
// later session started from the saved image reads both back.
TEST_F(Program_Test, TheFlashOfTheSessionIsSavedWhenTheServiceStops) {
    const std::string one = noise_bytes(4096, 1), two = noise_bytes(4096, 2);
    write_file("one.bin", one);
    write_file("two.bin", two);
    write_file("save.json", R"({"cameras": [{"node": "/dev/video0", "flash_save": "saved.bin"}]})");
    write_file("load.json", R"({"cameras": [{"node": "/dev/video0", "flash_image": "saved.bin"}]})");
    write_file("write.sh",
               "'" + tool() + "' piece write 1 one.bin && '" + tool() + "' piece write 2 two.bin\n");
    write_file("read.sh",
               "'" + tool() + "' piece read 1 back1.bin && '" + tool() + "' piece read 2 back2.bin\n");
    auto w = run(dir / "save.json", "sh write.sh");
    ASSERT_EQ(w.status, 0) << w.err;
    ASSERT_TRUE(std::filesystem::exists(dir / "saved.bin"));
    auto r = run(dir / "load.json", "sh read.sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("back1.bin"), one);
    EXPECT_EQ(text("back2.bin"), two);
}

// The service, its socket and its udev database go with the session; the command's status is the session's.
TEST_F(Program_Test, TheSessionLeavesNoFilesAndKeepsTheCommandsStatus) {
    std::filesystem::create_directories(dir / "tmp");
    write_file("check.sh", "test -S \"$ZELKORA_VCAM_SERVICE\" && test -d \"$UMOCKDEV_DIR\" && exit 7\n");
    auto r = shell("TMPDIR=" + quoted((dir / "tmp").string()) + " " + launcher() + " " +
                   quoted(scenario("demo.json")) + " sh check.sh");
    EXPECT_EQ(r.status, 7) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zelkora-vcam-locks-", 0) != 0) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
