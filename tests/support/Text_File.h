// SPDX-License-Identifier: LicenseRef-zelkora
// A whole file as text, for the tests that compare a program's output with a stored copy.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace zelkora_test {

// Empty when the file cannot be read: the comparison that follows then says what is missing.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zelkora_test
