// SPDX-License-Identifier: LicenseRef-zelkora
// Two tool processes on one camera: while one holds it for a job, every other job on it is
// refused as busy before it sends a request of its own, and the first job completes unharmed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Firmware_Fixture.h"
#include "Identification.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

extern char** environ;

namespace {

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

constexpr size_t kFlashBytes = 0x80000;  // GD25Q40C

// A tool process in the background under its launcher, in a process group of its own (the
// launcher, its camera service and the tool), its standard output read line by line. Signals go
// to the whole group; killed if the test leaves it behind.
class Background_Tool {
public:
    explicit Background_Tool(const std::string& shell_line) {
        int ends[2];
        if (pipe(ends) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        // A process group of its own below this process: never an orphaned group, which the
        // kernel would wake (SIGHUP, SIGCONT) whenever another process of it ends.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string sh = "/bin/sh", c = "-c", line = shell_line;
        char* argv[] = {sh.data(), c.data(), line.data(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv, environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        out_ = fdopen(ends[0], "r");
    }
    ~Background_Tool() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            wait_exit();
        }
        if (out_ != nullptr) fclose(out_);
    }
    Background_Tool(const Background_Tool&) = delete;
    Background_Tool& operator=(const Background_Tool&) = delete;

    // The next JSON line, or null at the end of the output.
    nlohmann::json next_line() {
        char* text = nullptr;
        size_t size = 0;
        nlohmann::json line;
        if (out_ != nullptr && getline(&text, &size, out_) > 0)
            line = nlohmann::json::parse(text, nullptr, false);
        free(text);
        return line;
    }
    void signal(int number) { kill(-pid_, number); }
    int wait_exit() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

nlohmann::json one_camera(bool virtual_time, const std::string& image, const std::string& save) {
    return zelkora_test::scenario_json(
        {zelkora_test::camera_json("SPCA2281", "/dev/video0",
                                   {{"restart_delay_ms", 100},
                                    {"usb", {{"serial", "CAM7"}, {"port", "1"}}},
                                    {"flash_image", image},
                                    {"flash_save", save}})},
        virtual_time);
}

// Every job that changes the camera, the jobs that read a consistent state (backup, dump) and a
// single read.
const char* const kSecondJobs[] = {
    "reg set 0x2310 0x5a", "reg set --sensor 0x3000 0x1234",
    "reg get 0x2310",      "gpio output 3",
    "gpio set 3 1",        "piece write 1 piece.bin",
    "exid write exid.bin", "calib restore piece.bin",
    "restore bk",          "backup bk-second",
    "dump second.bin",     "twin twin-second.json",
    "xu set 4 2 10 23",    "i2c write 0x50 0x10 0x01",
    "command a",           "update --yes --backup-dir second image.bin",
};

TEST_F(Tool_Test, ASecondWriterIsRefusedAsBusyWhileTheFirstHoldsTheCamera) {
    std::vector<uint8_t> original = pattern(kFlashBytes, 81);
    original[0] = 0x89;
    write_bytes(path("original.bin"), original);
    std::vector<uint8_t> image = zelkora_test::chip_byte_image(0x16, 0x10000);
    write_bytes(path("image.bin"), image);
    write_bytes(path("piece.bin"), pattern(4096, 82));
    write_bytes(path("exid.bin"), pattern(16, 83));
    std::filesystem::create_directories(dir / "saved");
    std::filesystem::create_directories(dir / "second");
    Tool_Run made =
        run(scenario(one_camera(true, path("original.bin"), path("unused.bin")), "backup"), "backup bk");
    ASSERT_EQ(made.status, 0) << made.err;

    // Both launchers share one lock directory: their processes see each other's locks. Each
    // refusal waits the library's lock wait, set short here.
    environment = "ZELKORA_LOCK_WAIT_MS=100 ZELKORA_VCAM_LOCK_DIR=" + quoted(path("locks")) + " ";
    std::filesystem::create_directories(dir / "locks");
    // The first job in real time: its download (the chip's whole window, about two seconds) is
    // caught while it runs, and stopped there.
    std::string first_scenario =
        scenario(one_camera(false, path("original.bin"), path("first.bin")), "first");
    Background_Tool first("cd " + quoted(dir.string()) + " && unset ASAN_OPTIONS && " + environment +
                          "exec " + quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                          quoted(first_scenario) + " " + tool() +
                          " --json update --yes --backup-dir saved image.bin 2> first.err");
    nlohmann::json line = first.next_line();
    ASSERT_TRUE(line.is_object()) << "the first job ended without progress";
    ASSERT_EQ(line["event"], "progress") << line.dump();
    // Inside its download, with the camera's lock held: held still while it stands stopped.
    first.signal(SIGSTOP);

    // The second launcher's camera stands for the same device: its node's lock is the first's.
    // Even identifying the chip would put requests between the download's, so the second
    // process sends nothing at all to the held camera.
    nlohmann::json second = one_camera(true, path("original.bin"), path("second.bin"));
    std::string second_scenario = scenario(second, "second");
    for (const char* job : kSecondJobs) {
        SCOPED_TRACE(job);
        Tool_Run r = run(second_scenario, job);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("zelkora: /dev/video0: camera busy (another writer holds it)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(request_log("second").empty()) << request_log("second").size() << " requests";
        EXPECT_TRUE(read_bytes(path("second.bin")) == original);
    }
    for (const char* never_made :
         {"bk-second", "second.bin.1", "twin-second.json", "second/zelkora-CAM7-exid.bin"})
        EXPECT_FALSE(std::filesystem::exists(dir / never_made)) << never_made;
    // The listings say the camera is busy; a query on it is refused as a job would be.
    Tool_Run list = run(second_scenario, "list");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("/dev/video0: camera busy (another writer holds it)"), std::string::npos)
        << list.out;
    Tool_Run listed = run(second_scenario, "--json list");
    EXPECT_EQ(listed.status, 0) << listed.err;
    nlohmann::json doc = nlohmann::json::parse(listed.out, nullptr, false);
    EXPECT_EQ(doc["cameras"], nlohmann::json::array()) << listed.out;
    EXPECT_EQ(doc["busy"], nlohmann::json::array({"/dev/video0"})) << listed.out;
    Tool_Run check = run(second_scenario, "check");
    EXPECT_EQ(check.status, 4) << "the one camera is not usable while another writer holds it";
    EXPECT_NE(
        check.out.find("/dev/video0: capture, uvcvideo, read-write, camera busy (another writer holds it)"),
        std::string::npos)
        << check.out;
    Tool_Run info = run(second_scenario, "info");
    EXPECT_EQ(info.status, 4) << info.err;
    EXPECT_TRUE(request_log("second").empty());

    first.signal(SIGCONT);
    nlohmann::json result;
    for (nlohmann::json l = first.next_line(); l.is_object(); l = first.next_line()) result = l;
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["status"], 0);
    EXPECT_EQ(result["state"], "updated");
    std::vector<uint8_t> after = read_bytes(path("first.bin"));
    ASSERT_EQ(after.size(), kFlashBytes);
    // The image, with the camera's calibration piece (piece 13) and extended ID (0x6316) back.
    std::vector<uint8_t> expected = image;
    std::copy_n(original.begin() + 13 * 4096, 4096, expected.begin() + 13 * 4096);
    std::copy_n(original.begin() + 0x6316, 16, expected.begin() + 0x6316);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin()));

    // The lock went with the first job: the same write now goes through.
    Tool_Run again = run(second_scenario, "reg set 0x2310 0x5a");
    EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
