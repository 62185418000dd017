// SPDX-License-Identifier: LicenseRef-zelkora
// Options every subcommand shares: the camera selection and the output form.
#pragma once

#include <string>
#include <vector>

namespace zelkora_tool {

struct Options {
    std::vector<std::string> devices;  // -d: node, index, serial number or USB location
    bool all = false;                  // --all
    bool json = false;                 // --json
    bool yes = false;                  // --yes
};

}  // namespace zelkora_tool
