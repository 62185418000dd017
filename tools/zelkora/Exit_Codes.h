// SPDX-License-Identifier: LicenseRef-zelkora
// The tool's exit codes and the error that carries one to main.
#pragma once

#include <stdexcept>
#include <string>

namespace zelkora_tool {

enum Exit_Code : int {
    kExitSuccess = 0,
    kExitFailed = 1,    // the operation failed (the camera answered with an error, a file could not be used)
    kExitUsage = 2,     // the command line is wrong
    kExitNoCamera = 3,  // no camera, or the selection matches none or several
    kExitBusy = 4,      // another writer holds the camera
};

// Thrown by commands; main prints the message on standard error and exits with the code.
class Tool_Error : public std::runtime_error {
public:
    Tool_Error(Exit_Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Exit_Code code() const { return code_; }

private:
    Exit_Code code_;
};

}  // namespace zelkora_tool
