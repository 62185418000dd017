// SPDX-License-Identifier: LicenseRef-zelkora
// The demonstration program as make demo runs it: its camera initialisation reads the
// calibration piece into a temporary file and removes it again, seen from outside the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Demo_Program_Test : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zelkora-special-demo-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

// The program's file calls are watched with strace: the save of the piece happens only after
// the piece was read, so its write and removal show that the read succeeded.
TEST_F(Demo_Program_Test, InitialisationSavesThePieceToATemporaryFileAndRemovesIt) {
    if (system("strace -qq -o /dev/null true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const std::string run = quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run");
    const std::string scenario = quoted(std::string(ZELKORA_SOURCE_DIR) + "/scenarios/demo.json");
    const std::string demo = quoted(std::string(ZELKORA_BUILD_DIR) + "/capture/zelkora-demo");
    const std::string line = "cd " + quoted(dir_.string()) +
                             " && unset ASAN_OPTIONS && printf '\\n\\n' | strace -f -qq " +
                             "-e trace=openat,unlink,unlinkat,fsync -o trace " + run + " " + scenario + " " +
                             demo + " > stdout 2> stderr";
    int status = system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << text_of(dir_ / "stderr");

    const std::string out = text_of(dir_ / "stdout");
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot detect"), std::string::npos) << out;
    EXPECT_NE(out.find("saving 0 images\n"), std::string::npos) << out;

    const std::string trace = text_of(dir_ / "trace");
    std::smatch made;
    ASSERT_TRUE(std::regex_search(
        trace, made,
        std::regex("openat\\(AT_FDCWD, \"(calib\\.[A-Za-z0-9]{6})\", O_RDWR\\|O_CREAT\\|O_EXCL")))
        << trace;
    const std::string name = made[1];
    const std::string after = made.suffix();
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(
        after, saved,
        std::regex("openat\\(AT_FDCWD, \"" + name + "\", O_RDWR\\|O_CREAT\\|O_TRUNC[^)]*\\) = ([0-9]+)")))
        << "the piece was never saved";
    const std::string rest = saved.suffix();
    EXPECT_TRUE(std::regex_search(rest, std::regex("fsync\\(" + std::string(saved[1]) + "\\) += 0")));
    // AArch64 has no unlink system call: its C library's unlink() is unlinkat(AT_FDCWD, name, 0).
    EXPECT_TRUE(std::regex_search(
        rest, std::regex("(unlink\\(|unlinkat\\(AT_FDCWD, )\"" + name + "\"(, 0)?\\) += 0")));
    EXPECT_FALSE(fs::exists(dir_ / name));
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string().rfind("calib.", 0), 0u) << entry.path();
}

}  // namespace
