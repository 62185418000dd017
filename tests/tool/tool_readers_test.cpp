// SPDX-License-Identifier: LicenseRef-zelkora
// Many tool processes reading one camera at once: each waits its turn behind the others and
// succeeds; only a writer holding the camera makes them answer busy, sending nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Test;

constexpr int kReaders = 50;

class Tool_Readers_Test : public Tool_Test {
protected:
    std::string one_camera() {
        return scenario(zelkora_test::scenario_json(
            {zelkora_test::camera_json(
                "SPCA2281", "/dev/video0",
                {{"update_state", 0x21}, {"usb", {{"serial", "CAM7"}, {"port", "1"}}}})},
            true));
    }
    // Runs `program` (a shell line) under one launcher; in it, readers.sh starts kReaders tool
    // processes at once with the given arguments ({} becomes the reader's number), each leaving
    // its exit status, output and messages in rc.N, out.N and err.N.
    int run_shell(const std::string& scenario_path, const std::string& program,
                  const std::string& extra_env = "") {
        std::ofstream(dir / "readers.sh")
            << "i=1\nwhile [ $i -le " << kReaders << " ]; do\n"
            << "  ( " << tool() << " $(echo \"$@\" | sed \"s/{}/$i/g\") > out.$i 2> err.$i;"
            << " echo $? > rc.$i ) &\n  i=$((i + 1))\ndone\nwait\n";
        std::string line = "cd " + quoted(dir.string()) + " && unset ASAN_OPTIONS && " + extra_env + " " +
                           quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                           quoted(scenario_path) + " -- sh -c " + quoted(program) + " > stdout 2> stderr";
        return system(line.c_str());
    }
    std::string text_of(const std::string& name) const {
        std::ifstream in(path(name));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // How many readers ended with each exit status.
    std::map<std::string, int> statuses() const {
        std::map<std::string, int> counted;
        for (int i = 1; i <= kReaders; ++i) ++counted[text_of("rc." + std::to_string(i))];
        return counted;
    }
};

TEST_F(Tool_Readers_Test, FiftyConcurrentReadersOfEachKindAllSucceed) {
    const std::string camera = one_camera();
    struct Kind {
        const char* args;
        const char* output;  // what each reader prints, "" when it is not checked here
    } kinds[] = {{"reg get 0x2310", "0x21\n"}, {"piece read 1 piece{}.bin", ""}, {"list", ""}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.args);
        ASSERT_EQ(run_shell(camera, std::string("sh readers.sh ") + kind.args), 0) << text_of("stderr");
        EXPECT_EQ(statuses(), (std::map<std::string, int>{{"0\n", kReaders}}));
        for (int i = 1; i <= kReaders; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(text_of("err." + n), "") << n;
            if (*kind.output) {
                EXPECT_EQ(text_of("out." + n), kind.output) << n;
            }
        }
    }
    // Every piece read has the piece: one content, 4096 bytes, in all fifty files.
    const std::string first = text_of("piece1.bin");
    EXPECT_EQ(first.size(), 4096u);
    for (int i = 2; i <= kReaders; ++i) EXPECT_EQ(text_of("piece" + std::to_string(i) + ".bin"), first) << i;
    EXPECT_NE(text_of("out.7").find("/dev/video0"), std::string::npos) << "the last kind was list";
    EXPECT_EQ(text_of("out.7").find("busy"), std::string::npos) << text_of("out.7");
}

// A writer (here flock(1) taking the writer's mark and the node, as the library's writers do)
// holds the camera: every reader answers busy with exit 4 and sends nothing.
TEST_F(Tool_Readers_Test, ReadersAnswerBusyWhileAWriterHoldsTheCamera) {
    const std::string camera = one_camera();
    ASSERT_EQ(
        run_shell(camera,
                  "flock -x /sys/class/video4linux/video0 flock -x /dev/video0 sh readers.sh reg get 0x2310",
                  "ZELKORA_LOCK_WAIT_MS=50"),
        0)
        << text_of("stderr");
    EXPECT_EQ(statuses(), (std::map<std::string, int>{{"4\n", kReaders}}));
    for (int i = 1; i <= kReaders; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(text_of("err." + n), "zelkora: /dev/video0: camera busy (another writer holds it)\n") << n;
        EXPECT_EQ(text_of("out." + n), "") << n;
    }
    EXPECT_TRUE(request_log().empty()) << request_log().size() << " requests reached the held camera";
}

}  // namespace
