// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture for whole programs under zelkora-vcam-run: a fresh directory per test, the command
// run there with its status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelkora_test {

struct Program_Run {
    int status = -1;
    std::string out, err;
};

class Program_Test : public testing::Test {
protected:
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '-';  // parameterised names
        dir = std::filesystem::temp_directory_path() / ("zelkora-" + name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }

    static std::string quoted(const std::string& s) { return "'" + s + "'"; }
    static std::string launcher() { return quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run"); }
    static std::string scenario(const std::string& name) {
        return std::string(ZELKORA_SOURCE_DIR) + "/scenarios/" + name;
    }

    // Runs a shell command line in the test's directory, the test's own virtual camera
    // environment taken away (the launcher sets up its own).
    Program_Run shell(const std::string& command) {
        std::string line = "cd " + quoted(dir.string()) +
                           " && unset UMOCKDEV_DIR ASAN_OPTIONS && env -u LD_PRELOAD sh -c " +
                           quoted(command) + " < /dev/null > stdout 2> stderr";
        Program_Run r;
        int status = system(line.c_str());
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = text("stdout");
        r.err = text("stderr");
        return r;
    }
    // `command` under the launcher with `scenario_file`.
    Program_Run run(const std::string& scenario_file, const std::string& command) {
        return shell(launcher() + " " + quoted(scenario_file) + " " + command);
    }
    std::string text(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string write_file(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }

    std::filesystem::path dir;
};

}  // namespace zelkora_test
