// SPDX-License-Identifier: LicenseRef-zelkora
// The update's progress bar in a real terminal: tmux runs the tool, its screen is captured.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "Firmware_Fixture.h"
#include "Scenario_Json.h"
#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Test;

// Each test talks to tmux through its own socket, so TearDown can end that server without touching
// another. screen() gives what the pane shows at one moment; the pipe-pane log made in the test
// holds the whole stream, earlier draws included.
class Terminal_Test : public Tool_Test {
protected:
    // The pane's shell is normally still in its closing sleep 600, so the server is killed before
    // the base class tears down. The status is ignored because the server may never have started.
    void TearDown() override {
        std::string kill = tmux() + " kill-server > /dev/null 2>&1";
        (void)system(kill.c_str());
        Tool_Test::TearDown();
    }
    // A tmux server of this test's own.
    std::string tmux() const { return "tmux -S " + quoted(path("tmux.socket")); }
    // A failed capture gives an empty string, which the polling loop treats as "not finished yet".
    std::string screen() {
        std::string capture = tmux() + " capture-pane -p -t update > " + quoted(path("screen.txt"));
        if (system(capture.c_str()) != 0) return "";
        auto bytes = read_bytes(path("screen.txt"));
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(Terminal_Test, ProgressBarAdvancesToOneHundredPercent) {
    // Real time: the download takes about a second, long enough to be seen going.
    nlohmann::json s = zelkora_test::scenario_json(
        {zelkora_test::camera_json("SPCA2281", "/dev/video0", {{"restart_delay_ms", 100}})}, false);
    std::string scenario_path = scenario(s);
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x8000));
    // The shell waits for the file go, so pipe-pane is attached before the first draw. EXIT-$?
    // puts the tool's status on the screen, and the final sleep keeps the pane there to be
    // captured.
    std::string program = "cd " + quoted(dir.string()) +
                          " && while [ ! -e go ]; do sleep 0.05; done && unset ASAN_OPTIONS && " +
                          quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                          quoted(scenario_path) + " " + tool() +
                          " update --yes image.bin; echo EXIT-$?; sleep 600";
    std::string start = tmux() + " new-session -d -s update -x 160 -y 12 " + quoted(program);
    ASSERT_EQ(system(start.c_str()), 0);
    // Quoted twice: the inner path for the shell that pipe-pane starts, the whole cat command for
    // the one system() starts.
    std::string record = tmux() + " pipe-pane -t update -o " + quoted("cat >> " + quoted(path("pane.log")));
    ASSERT_EQ(system(record.c_str()), 0);
    std::ofstream(path("go")) << "";

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        text = screen();
        if (text.find("EXIT-") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(text.find("EXIT-0"), std::string::npos) << text;
    std::regex full("/dev/video0 \\(SPCA2281\\) \\[#{30}\\] 100 %  elapsed [0-9]+:[0-9]{2}  remaining 0:00");
    EXPECT_TRUE(std::regex_search(text, full)) << text;
    EXPECT_NE(text.find("updated; camera back as /dev/video0"), std::string::npos) << text;

    // Everything the terminal was sent: the bar was drawn again and again on its way up.
    auto log = read_bytes(path("pane.log"));
    std::string sent(log.begin(), log.end());
    std::regex bar("\\[(#*)(-*)\\] +([0-9]+) %");
    std::vector<int> percents;
    for (auto it = std::sregex_iterator(sent.begin(), sent.end(), bar); it != std::sregex_iterator(); ++it) {
        // Filled and empty cells must add up to 30 in every draw, as with 12 # and 18 -.
        EXPECT_EQ((*it)[1].length() + (*it)[2].length(), 30);
        percents.push_back(std::stoi((*it)[3]));
    }
    ASSERT_GE(percents.size(), 3u) << sent;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.front(), 100);
    EXPECT_EQ(percents.back(), 100);
    std::set<int> distinct(percents.begin(), percents.end());
    EXPECT_GE(distinct.size(), 3u) << sent;
}

// At 80 columns, the width every terminal has, each redraw overwrites the bar in place: no drawn
// line is as wide as the terminal (a line that wraps takes two rows, and the redraw, one row up
// per camera, would leave a scrolled copy behind), and the screen shows the bar once.
TEST_F(Terminal_Test, ProgressBarFitsAnEightyColumnTerminalAndRedrawsInPlace) {
    nlohmann::json s = zelkora_test::scenario_json(
        {zelkora_test::camera_json("SPCA2281", "/dev/video0", {{"restart_delay_ms", 100}})}, false);
    std::string scenario_path = scenario(s);
    write_bytes(path("image.bin"), zelkora_test::chip_byte_image(0x16, 0x8000));
    std::string program = "cd " + quoted(dir.string()) +
                          " && while [ ! -e go ]; do sleep 0.05; done && unset ASAN_OPTIONS && " +
                          quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                          quoted(scenario_path) + " " + tool() +
                          " update --yes image.bin; echo EXIT-$?; sleep 600";
    std::string start = tmux() + " new-session -d -s update -x 80 -y 30 " + quoted(program);
    ASSERT_EQ(system(start.c_str()), 0);
    std::string record = tmux() + " pipe-pane -t update -o " + quoted("cat >> " + quoted(path("pane.log")));
    ASSERT_EQ(system(record.c_str()), 0);
    std::ofstream(path("go")) << "";

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        text = screen();
        if (text.find("EXIT-") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(text.find("EXIT-0"), std::string::npos) << text;
    std::regex full("/dev/video0 \\(SPCA2281\\) \\[#+\\] 100 %  elapsed [0-9]+:[0-9]{2}  remaining 0:00");
    EXPECT_TRUE(std::regex_search(text, full)) << text;
    // One bar on the screen: every redraw went over the last one.
    std::regex bar("\\[[#-]+\\] +[0-9]+ %");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), bar), std::sregex_iterator()), 1)
        << text;

    auto log = read_bytes(path("pane.log"));
    std::string sent(log.begin(), log.end());
    // Each drawing is "\r\x1b[2K" and the line: what follows up to its end must fit in 79 columns.
    size_t drawn = 0;
    for (size_t at = sent.find("\r\x1b[2K"); at != std::string::npos; at = sent.find("\r\x1b[2K", at + 1)) {
        size_t begin = at + 5, end = sent.find_first_of("\r\n", begin);
        ASSERT_NE(end, std::string::npos);
        std::string line = sent.substr(begin, end - begin);
        EXPECT_LT(line.size(), 80u) << line;
        ++drawn;
    }
    EXPECT_GE(drawn, 3u) << sent;
}

}  // namespace
