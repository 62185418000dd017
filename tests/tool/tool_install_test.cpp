// SPDX-License-Identifier: LicenseRef-zelkora
// The tool as its package installs it: `man zelkora` shows its manual page and bash completes
// its commands, from a staging folder that the tool's install component fills.
#include <gtest/gtest.h>

#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Test;

class Install_Test : public Tool_Test {
protected:
    // Output of a shell command run in the test's folder; empty when it fails.
    std::string shell(const std::string& command) {
        std::string line = "cd " + quoted(dir.string()) + " && (" + command + ") > out.txt 2> err.txt";
        if (system(line.c_str()) != 0) {
            auto err = read_bytes(path("err.txt"));
            ADD_FAILURE() << command << ": " << std::string(err.begin(), err.end());
            return "";
        }
        auto out = read_bytes(path("out.txt"));
        return std::string(out.begin(), out.end());
    }
};

TEST_F(Install_Test, ManualPageAndCompletionWorkAsInstalled) {
    shell("cmake --install " + quoted(ZELKORA_BUILD_DIR) + " --component tool --prefix " +
          quoted(path("root/usr")));
    ASSERT_TRUE(std::filesystem::exists(dir / "root/usr/bin/zelkora"));

    // man finds the page by name, as on a system with the package installed.
    std::string page =
        shell("MANPATH=" + quoted(path("root/usr/share/man")) + " MANWIDTH=100 man -P cat zelkora");
    for (const char* text : {"EXIT STATUS", "camera busy", "JSON OUTPUT", "\"version\":1", "zelkora update",
                             "--device", "--json", "zelkora-vcam-run twin.json"})
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    // Every command's own help is in it, written from the parser.
    for (const char* command :
         {"list",     "info",    "reg get", "gpio set", "piece write", "exid show", "calib restore",
          "backup",   "restore", "dump",    "twin",     "classify",    "update",    "check",
          "i2c read", "uart",    "debug",   "command",  "capture",     "xu get",    "xu set"})
        EXPECT_NE(page.find(std::string("zelkora ") + command), std::string::npos) << command;

    // The completion bash loads on demand, by the command's name.
    std::string completion = path("root/usr/share/bash-completion/completions/zelkora");
    ASSERT_TRUE(std::filesystem::exists(completion));
    std::ofstream(path("complete.bash"))
        << ". " << quoted(completion) << "\n"
        << "function=$(complete -p zelkora | sed 's/.*-F \\([^ ]*\\) .*/\\1/')\n"
        << "COMP_WORDS=(zelkora re) COMP_CWORD=1\n"
        << "$function zelkora re zelkora\n"
        << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::string words = shell("bash complete.bash");
    EXPECT_NE(words.find("reg\n"), std::string::npos) << words;
    EXPECT_NE(words.find("restore\n"), std::string::npos) << words;
    EXPECT_EQ(words.find("list"), std::string::npos) << words;
}

}  // namespace
