// SPDX-License-Identifier: LicenseRef-zelkora
// libcamera's `cam` with its own uvcvideo pipeline under zelkora-vcam-run: the cameras it lists
// (name and place on the bus), the stream configuration it offers, and frames it captures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Jpeg_Decode.h"
#include "Program_Fixture.h"

namespace {

using zelkora_test::decode_jpeg;
using zelkora_test::Program_Test;
using zelkora_test::read_file;

// Two cameras on the first bus, behind the root hub's ports 1 and 3.
const char kTwoCameras[] = R"({"virtual_time": true, "capture": {"fps": 30}, "cameras": [
  {"node": "/dev/video0", "card": "Bench Camera", "usb": {"vid": "1bcf", "pid": "2c99", "serial": "CAM0001"}},
  {"node": "/dev/video2", "card": "Dock Camera", "usb": {"vid": "1bcf", "pid": "2c9a", "port": "3", "serial": "CAM0002"}}]})";

struct Cam_Case {
    const char* name;
    const char* arguments;
    std::vector<std::string> lines;  // in this order, each a whole line of standard output
};

void PrintTo(const Cam_Case& c, std::ostream* os) { *os << c.name; }

const Cam_Case kCamCases[] = {
    {"list",
     "-l",
     {"Available cameras:", "1: 'Bench Camera' (\\_SB_.PCI0.XHC_.RHUB.HS01-1:1.0-1bcf:2c99)",
      "2: 'Dock Camera' (\\_SB_.PCI0.XHC_.RHUB.HS03-3:1.0-1bcf:2c9a)"}},
    {"stream_configuration_of_the_first",
     "-c 1 -I",
     {"Using camera \\_SB_.PCI0.XHC_.RHUB.HS01-1:1.0-1bcf:2c99 as cam0", "0: 1920x1080-MJPEG",
      " * Pixelformat: MJPEG (320x240)-(1920x1080)/(+0,+0)", "  - 320x240", "  - 640x480", "  - 928x400",
      "  - 1280x720", "  - 1920x1080", " * Pixelformat: YUYV (320x240)-(1920x1080)/(+0,+0)", "  - 320x240",
      "  - 640x480", "  - 928x400", "  - 1280x720", "  - 1920x1080"}},
    {"stream_configuration_of_the_second",
     "-c 2 -I",
     {"Using camera \\_SB_.PCI0.XHC_.RHUB.HS03-3:1.0-1bcf:2c9a as cam0", "0: 1920x1080-MJPEG"}},
};

class Cam_Test : public Program_Test, public testing::WithParamInterface<Cam_Case> {
protected:
    std::string scenario_file() { return write_file("two.json", kTwoCameras); }
};

// The position just past `line` as a whole line of `text` at or after `from`, or npos.
size_t past_line(const std::string& text, const std::string& line, size_t from) {
    const size_t at = ("\n" + text).find("\n" + line + "\n", from);
    return at == std::string::npos ? at : at + line.size() + 1;
}

TEST_P(Cam_Test, PrintsWhatItFindsOnTheCameras) {
    const Cam_Case& c = GetParam();
    auto r = run(scenario_file(), std::string("cam ") + c.arguments);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
        at = past_line(r.out, line, at);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cam, Cam_Test, testing::ValuesIn(kCamCases),
                         [](const testing::TestParamInfo<Cam_Case>& info) {
                             return std::string(info.param.name);
                         });

class Cam_Capture_Test : public Program_Test {};

TEST_F(Cam_Capture_Test, TenFramesReachTheirFilesAsTheCameraSentThem) {
    const std::string scenario = write_file("two.json", kTwoCameras);
    std::filesystem::create_directories(dir / "frames");
    auto r = run(scenario, "cam -c 1 --capture=10 --file=frames/");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(past_line(r.out, "cam0: Capture 10 frames", 0), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("configuring streams: (0) 1920x1080-MJPEG"), std::string::npos) << r.err;
    std::set<std::string> expected_files, files;
    for (int seq = 0; seq < 10; ++seq) {
        char name[64], tag[32];
        snprintf(name, sizeof(name), "frame-cam0-stream0-%06d.bin", seq);
        expected_files.insert(name);
        // cam's line for the frame says how many bytes the camera filled; the file holds them.
        snprintf(tag, sizeof(tag), " seq: %06d bytesused: ", seq);
        const size_t at = r.out.find(tag);
        ASSERT_NE(at, std::string::npos) << tag << "\n" << r.out;
        const unsigned long used = strtoul(r.out.c_str() + at + strlen(tag), nullptr, 10);
        const auto bytes = read_file((dir / "frames" / name).string());
        EXPECT_GT(used, 1000u) << name;
        EXPECT_EQ(bytes.size(), used) << name;
        const auto image = decode_jpeg(bytes);
        EXPECT_TRUE(image.ok) << name;
        EXPECT_EQ(image.width, 1920u) << name;
        EXPECT_EQ(image.height, 1080u) << name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir / "frames"))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, expected_files);
}

// Two processes of one session lock the media node as libcamera does (lockf), which
// conflicts as on the real node; flock's locks stay apart from them.
const char kLockScript[] = R"(import ctypes, errno, fcntl, os, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
F_ULOCK, F_LOCK, F_TLOCK, F_TEST = 0, 1, 2, 3
def lock(fd, command):
    if libc.lockf(fd, command, ctypes.c_long(0)) == 0:
        return "0"
    return errno.errorcode[ctypes.get_errno()]
fd = os.open("/dev/media0", os.O_RDWR)
if sys.argv[1:] == ["other"]:
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("other", lock(fd, F_TLOCK), lock(fd, F_TEST), flush=True)
    sys.exit(0)
print("first", lock(fd, F_TLOCK), lock(fd, F_TEST), flush=True)
subprocess.run([sys.executable, sys.argv[0], "other"], check=True)
print("unlock", lock(fd, F_ULOCK), flush=True)
subprocess.run([sys.executable, sys.argv[0], "other"], check=True)
)";

TEST_F(Cam_Capture_Test, TheMediaNodesRecordLockHoldsAgainstTheSessionsOtherProcesses) {
    const std::string scenario = write_file("two.json", kTwoCameras);
    const std::string script = write_file("locks.py", kLockScript);
    auto r = run(scenario, "python3 " + script);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "first 0 0\nother EAGAIN EACCES\nunlock 0\nother 0 0\n") << r.err;
}

}  // namespace
