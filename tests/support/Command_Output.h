// SPDX-License-Identifier: LicenseRef-zelkora
// Runs a shell command line and keeps its exit status and everything it printed.
#pragma once

#include <cstdio>
#include <string>

namespace zelkora_test {

struct Command_Output {
    int status = -1;  // as pclose gives it
    std::string output;
};

inline Command_Output run_command(const std::string& command) {
    Command_Output r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.output.append(buffer, n);
    r.status = pclose(pipe);
    return r;
}

}  // namespace zelkora_test
