// SPDX-License-Identifier: LicenseRef-zelkora
// Runs test cases of this executable once more in a process of a camera-service session
// (zelkora-vcam-run): the same checks, through the service's front-end instead of the
// in-process world. The cases must find in the session's scenario what their fixture sets up.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zelkora_test {

struct Rerun_Result {
    int status = -1;
    std::string output;
};

inline Rerun_Result rerun_under_service(const std::string& scenario_json, const std::string& filter) {
    Rerun_Result r;
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof(exe) - 1) <= 0) return r;
    char dir[] = "/tmp/zelkora-rerun-XXXXXX";
    if (mkdtemp(dir) == nullptr) return r;
    const std::string scenario = std::string(dir) + "/scenario.json";
    std::ofstream(scenario) << scenario_json;
    // The session's program is this executable with its own interposer alone: the launcher's
    // preload library is taken away again, umockdev's stays for the faked udev database.
    const std::string command = "cd " + std::string(dir) + " && env -u LD_PRELOAD -u UMOCKDEV_DIR " +
                                std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run " + scenario +
                                " sh -c 'LD_PRELOAD=libumockdev-preload.so.0 exec \"$0\" \"$@\"' " + exe +
                                " '--gtest_filter=" + filter + "' 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.output.append(buffer, n);
        const int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::remove(scenario.c_str());
    rmdir(dir);
    return r;
}

}  // namespace zelkora_test
