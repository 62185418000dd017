// SPDX-License-Identifier: LicenseRef-zelkora
// Scenarios the virtual camera cannot honour as a real camera would are refused with the file,
// the key and the reason and status 2, before the command starts; what a session is to keep is
// written safely or its loss is reported; a camera service that dies fails the launcher.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "Program_Fixture.h"

namespace {

using zelkora_test::Program_Test;

struct Refusal_Case {
    const char* name;
    const char* content;  // @DIR@ is the test's directory
    const char* message;  // after "zelkora-vcam-run: FILE: "
};

void PrintTo(const Refusal_Case& c, std::ostream* os) { *os << c.name; }

const Refusal_Case kRefusals[] = {
    {"flash_image_fifo", R"({"cameras": [{"flash_image": "@DIR@/fifo"}]})",
     "cameras[0].flash_image: cannot read flash_image @DIR@/fifo: not a regular file\n"},
    {"flash_image_dev_zero", R"({"cameras": [{"flash_image": "/dev/zero"}]})",
     "cameras[0].flash_image: cannot read flash_image /dev/zero: not a regular file\n"},
    {"flash_image_dev_urandom", R"({"cameras": [{}, {"flash_image": "/dev/urandom"}]})",
     "cameras[1].flash_image: cannot read flash_image /dev/urandom: not a regular file\n"},
    {"flash_image_directory", R"({"cameras": [{"flash_image": "@DIR@"}]})",
     "cameras[0].flash_image: cannot read flash_image @DIR@: Is a directory\n"},
    {"busnum_overflows", R"({"cameras": [{"usb": {"busnum": 1e400}}]})",
     "cameras[0].usb.busnum: number overflow parsing '1e400'\n"},
    {"overflow_in_second_camera",
     R"({"cameras": [{"usb": {"devnum": 3}}, {"chip": "SPCA2650", "frame_length": -1e999}]})",
     "cameras[1].frame_length: number overflow parsing '-1e999'\n"},
    {"overflow_in_list", R"({"capture": {"sizes": [[640, 480], [1e999, 2]]}})",
     "capture.sizes[1][0]: number overflow parsing '1e999'\n"},
    {"busnum_zero", R"({"cameras": [{"usb": {"busnum": 0}}]})",
     "cameras[0].usb.busnum: must be an integer from 1 to 64\n"},
    {"busnum_65", R"({"cameras": [{"usb": {"busnum": 65}}]})",
     "cameras[0].usb.busnum: must be an integer from 1 to 64\n"},
    {"busnum_fraction", R"({"cameras": [{"usb": {"busnum": 1.5}}]})",
     "cameras[0].usb.busnum: must be an integer from 1 to 64\n"},
    {"devnum_1", R"({"cameras": [{"usb": {"devnum": 1}}]})",
     "cameras[0].usb.devnum: must be an integer from 2 to 127\n"},
    {"devnum_128", R"({"cameras": [{"usb": {"devnum": 128}}]})",
     "cameras[0].usb.devnum: must be an integer from 2 to 127\n"},
    {"port_zero", R"({"cameras": [{"usb": {"port": "0"}}]})",
     "cameras[0].usb.port: must be up to six port numbers from 1 to 31 joined by dots\n"},
    {"port_seven_levels", R"({"cameras": [{"usb": {"port": "1.1.1.1.1.1.1"}}]})",
     "cameras[0].usb.port: must be up to six port numbers from 1 to 31 joined by dots\n"},
    {"port_slash", R"({"cameras": [{"usb": {"port": "1/../2"}}]})",
     "cameras[0].usb.port: must be up to six port numbers from 1 to 31 joined by dots\n"},
    {"vid_not_hex", R"({"cameras": [{"usb": {"vid": "zz12"}}]})",
     "cameras[0].usb.vid: must be four hexadecimal digits\n"},
    {"pid_long", R"({"cameras": [{"usb": {"pid": "12345"}}]})",
     "cameras[0].usb.pid: must be four hexadecimal digits\n"},
    {"serial_newline", R"({"cameras": [{"usb": {"serial": "A\nID_SERIAL=evil"}}]})",
     "cameras[0].usb.serial: must be printable ASCII\n"},
    {"node_etc_passwd", R"({"cameras": [{"node": "/etc/passwd"}]})",
     "cameras[0].node: must be /dev/videoN with N from 0 to 255\n"},
    {"node_256", R"({"cameras": [{"node": "/dev/video256"}]})",
     "cameras[0].node: must be /dev/videoN with N from 0 to 255\n"},
    {"node_leading_zero", R"({"cameras": [{"node": "/dev/video01"}]})",
     "cameras[0].node: must be /dev/videoN with N from 0 to 255\n"},
    {"metadata_node_elsewhere", R"({"cameras": [{"metadata_node": "/tmp/video1"}]})",
     "cameras[0].metadata_node: must be /dev/videoN with N from 0 to 255\n"},
    {"foreign_node_dot_dot", R"({"foreign_nodes": [{"node": "/dev/video../sda", "kind": "unopenable"}]})",
     "foreign_nodes[0].node: must be /dev/videoN with N from 0 to 255\n"},
    {"sizes_largest_unsigned", R"({"cameras": [{"capture": {"sizes": [[4294967295, 4294967295]]}}]})",
     "cameras[0].capture.sizes[0][0]: must be an integer from 1 to 4096\n"},
    {"sizes_zero_height", R"({"capture": {"sizes": [[640, 0]]}})",
     "capture.sizes[0][1]: must be an integer from 1 to 4096\n"},
    {"sizes_not_pairs", R"({"capture": {"sizes": [[640, 480, 3]]}})",
     "capture.sizes[0]: must be [width, height]\n"},
    {"sizes_empty", R"({"capture": {"sizes": []}})", "capture.sizes: must be a list of [width, height]\n"},
    {"fps_zero", R"({"capture": {"fps": 0}})", "capture.fps: must be an integer from 1 to 1000\n"},
    {"fps_negative", R"({"cameras": [{"capture": {"fps": -1}}]})",
     "cameras[0].capture.fps: must be an integer from 1 to 1000\n"},
    {"fps_1e308", R"({"capture": {"fps": 1e308}})", "capture.fps: must be an integer from 1 to 1000\n"},
    {"fps_1001", R"({"capture": {"fps": 1001}})", "capture.fps: must be an integer from 1 to 1000\n"},
    {"frame_length_zero", R"({"cameras": [{"frame_length": 0}]})",
     "cameras[0].frame_length: must be an integer from 1 to 4096\n"},
    {"frame_length_negative", R"({"cameras": [{"frame_length": -1}]})",
     "cameras[0].frame_length: must be an integer from 1 to 4096\n"},
    {"frame_length_2_31", R"({"cameras": [{"frame_length": 2147483648}]})",
     "cameras[0].frame_length: must be an integer from 1 to 4096\n"},
    {"flash_save_no_directory", R"({"cameras": [{"flash_save": "@DIR@/missing/flash.bin"}]})",
     "cameras[0].flash_save: cannot write @DIR@/missing/flash.bin: no such directory @DIR@/missing\n"},
    {"flash_save_directory", R"({"cameras": [{"flash_save": "@DIR@"}]})",
     "cameras[0].flash_save: cannot write @DIR@: not a regular file\n"},
    {"request_log_save_device", R"({"request_log_save": "/dev/null"})",
     "request_log_save: cannot write /dev/null: not a regular file\n"},
    {"scenario_is_fifo", nullptr, "cannot read the file: not a regular file\n"},
};

std::string with_dir(std::string text, const std::string& dir) {
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at + dir.size()))
        text.replace(at, 5, dir);
    return text;
}

class Scenario_Refusal_Test : public Program_Test, public testing::WithParamInterface<Refusal_Case> {};

TEST_P(Scenario_Refusal_Test, NamesFileKeyAndReasonWithStatus2) {
    const Refusal_Case& c = GetParam();
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string file =
        c.content ? write_file("scenario.json", with_dir(c.content, dir.string())) : (dir / "fifo").string();
    auto r = run(file, "touch started");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zelkora-vcam-run: " + file + ": " + with_dir(c.message, dir.string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

INSTANTIATE_TEST_SUITE_P(Hostile, Scenario_Refusal_Test, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal_Case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Program_Test, ANodeNameOfTenMegabytesIsRefused) {
    const std::string file = write_file(
        "scenario.json", R"({"cameras": [{"node": "/dev/video)" + std::string(10 << 20, '7') + "\"}]}");
    auto r = run(file, "touch started");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "zelkora-vcam-run: " + file + ": cameras[0].node: must be /dev/videoN with N from 0 to 255\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST_F(Program_Test, TheEdgesOfEachRangeAreTaken) {
    const std::string file =
        write_file("scenario.json", R"({"capture": {"fps": 1000, "sizes": [[1, 1], [4096, 4096]]},
        "cameras": [{"node": "/dev/video255", "metadata_node": "/dev/video0", "frame_length": 4096,
                     "usb": {"busnum": 64, "devnum": 127, "port": "31.1.2.3.4.5", "vid": "abCD", "pid": "0000"},
                     "capture": {"fps": 1}},
                    {"node": "/dev/video1", "frame_length": 1, "usb": {"busnum": 1, "devnum": 2, "port": "1"}}]})");
    auto r = run(file, "ls /dev/video255 /dev/video0 /dev/video1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/dev/video0\n/dev/video1\n/dev/video255\n");
    EXPECT_EQ(r.err, "");
}

// What the session was to keep, lost at its end: said, and the launcher fails.
TEST_F(Program_Test, AFlashSaveThatCannotBeWrittenIsReported) {
    std::filesystem::create_directories(dir / "sub");
    const std::string file =
        write_file("scenario.json", with_dir(R"({"cameras": [{"flash_save": "@DIR@/sub/flash.bin"}, {}],
        "request_log_save": "@DIR@/sub/requests.log"})",
                                             dir.string()));
    write_file("remove-and-fail.sh", "rm -r sub; exit 5\n");
    for (const auto& [command, status] :
         {std::pair<std::string, int>{"rm -r sub", 1}, {"sh remove-and-fail.sh", 5}}) {
        std::filesystem::create_directories(dir / "sub");
        auto r = run(file, command);
        EXPECT_EQ(r.status, status) << command;
        const std::string sub = (dir / "sub").string();
        EXPECT_EQ(r.err, "zelkora-vcam-run: " + file + ": cameras[0].flash_save: cannot write " + sub +
                             "/flash.bin: No such file or directory\n" + "zelkora-vcam-run: " + file +
                             ": request_log_save: cannot write " + sub +
                             "/requests.log: No such file or directory\n")
            << command;
    }
}

TEST_F(Program_Test, SavedFilesReplaceASymbolicLinkInsteadOfFollowingIt) {
    write_file("victim", "root's file\n");
    std::filesystem::create_symlink(dir / "victim", dir / "flash.bin");
    std::filesystem::create_symlink(dir / "victim", dir / "requests.log");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.bin");
    const std::string file = write_file(
        "scenario.json", with_dir(R"({"cameras": [{"flash_save": "@DIR@/flash.bin", "flash": "MX25L512"},
        {"flash_save": "@DIR@/dangling.bin", "flash": "MX25L512"}], "request_log_save": "@DIR@/requests.log"})",
                                  dir.string()));
    auto r = run(file, "true");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("victim"), "root's file\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    for (const char* name : {"flash.bin", "dangling.bin", "requests.log"})
        EXPECT_FALSE(std::filesystem::is_symlink(dir / name)) << name;
    EXPECT_EQ(text("flash.bin"), std::string(65536, '\xff'));  // the erased 64 KB part
    EXPECT_EQ(text("dangling.bin").size(), 65536u);
    EXPECT_EQ(text("requests.log"), "");
    // Nothing but the saved files is left beside them (no half-written temporaries).
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"dangling.bin", "flash.bin", "requests.log", "scenario.json",
                                            "stderr", "stdout", "victim"}));
}

TEST_F(Program_Test, ALockFileLinkIsNotFollowed) {
    std::filesystem::create_directories(dir / "locks");
    std::filesystem::create_symlink(dir / "created", dir / "locks" / "video0.0");
    const std::string file = write_file("scenario.json", R"({"cameras": [{"node": "/dev/video0"}]})");
    auto r = shell("ZELKORA_VCAM_LOCK_DIR=" + quoted((dir / "locks").string()) + " " + launcher() + " " +
                   quoted(file) + " flock -n /dev/video0 true");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "created"));
    EXPECT_FALSE(std::filesystem::exists(dir / "locks" / "created"));
}

TEST_F(Program_Test, ACameraServiceThatDiesFailsTheLauncher) {
    const std::string file = write_file("scenario.json", R"({"cameras": [{"node": "/dev/video0"}]})");
    // The service of this session alone: its command line names the session's socket.
    for (int status : {0, 4}) {
        write_file("kill-service.sh",
                   "kill -9 $(pgrep -f -x \".*zelkora-vcam-service .* $ZELKORA_VCAM_SERVICE\")\nexit " +
                       std::to_string(status) + "\n");
        auto r = run(file, "sh kill-service.sh");
        EXPECT_EQ(r.status, status == 0 ? 1 : status);
        EXPECT_EQ(r.err, "zelkora-vcam-run: the camera service died during the command (signal 9)\n");
    }
}

}  // namespace
