// SPDX-License-Identifier: LicenseRef-zelkora
// Runs the built zelkora tool as a whole process under zelkora-vcam-run, each test in a folder
// of its own, and reads back what the virtual camera saw (request log) and held (flash).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/Request_Log.h"

namespace zelkora_test {

namespace fs = std::filesystem;

struct Tool_Run {
    int status = -1;
    std::string out, err;
    nlohmann::json json() const { return nlohmann::json::parse(out); }
    std::vector<nlohmann::json> json_lines() const {
        std::vector<nlohmann::json> lines;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start) lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        return lines;
    }
};

class Tool_Test : public testing::Test {
protected:
    void SetUp() override {
        // Parameterised test names carry '/': the folder stays one level deep.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::temp_directory_path() / ("zelkora-tool-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }
    static std::string tool() { return quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora"); }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Writes `scenario` as NAME.json in the test's folder (with the request log saved to
    // NAME.log) and returns its path.
    std::string scenario(const nlohmann::json& scenario, const std::string& name = "scenario") {
        nlohmann::json s = scenario;
        s["request_log_save"] = path(name + ".log");
        std::ofstream(path(name + ".json")) << s.dump(2);
        return path(name + ".json");
    }

    // Runs `zelkora-vcam-run SCENARIO -- zelkora ARGS` in the test's folder; `input` is its standard input.
    Tool_Run run(const std::string& scenario_path, const std::string& args, const std::string& input = "") {
        std::ofstream(dir / "stdin") << input;
        std::string line = "cd " + quoted(dir.string()) + " && unset ASAN_OPTIONS && " + environment +
                           quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                           quoted(scenario_path) + " -- " + tool() + " " + args +
                           " < stdin > stdout 2> stderr";
        return finish(system(line.c_str()));
    }
    // Runs the tool without any camera.
    Tool_Run run_bare(const std::string& args) {
        std::string line =
            "cd " + quoted(dir.string()) + " && " + tool() + " " + args + " < /dev/null > stdout 2> stderr";
        return finish(system(line.c_str()));
    }

    static std::vector<uint8_t> read_bytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void write_bytes(const std::string& p, const std::vector<uint8_t>& data) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    // The extension-unit queries a scenario's run saved.
    std::vector<vcam::Event> request_log(const std::string& name = "scenario") const {
        std::vector<vcam::Event> events;
        std::ifstream in(path(name + ".log"));
        for (std::string line; std::getline(in, line);) {
            nlohmann::json j = nlohmann::json::parse(line);
            vcam::Event e{vcam::Event_Kind::Xu_Query};
            e.camera = j["camera"];
            e.unit = j["unit"];
            e.selector = j["selector"];
            e.query = j["query"];
            e.size = j["size"];
            e.data = j["data"].get<std::vector<uint8_t>>();
            e.error = j["errno"];
            e.time_ns = j["time_ns"];
            events.push_back(e);
        }
        return events;
    }

    fs::path dir;
    // Assignments put before the launcher of every run (NAME='VALUE' ...), e.g. a lock
    // directory that several launchers share.
    std::string environment;

private:
    Tool_Run finish(int status) {
        Tool_Run r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto out = read_bytes(path("stdout"));
        auto err = read_bytes(path("stderr"));
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
        return r;
    }
};

}  // namespace zelkora_test
