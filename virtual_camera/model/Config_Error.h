// SPDX-License-Identifier: LicenseRef-zelkora
// A camera's configuration value the model cannot take, with the key that holds it.
#pragma once

#include <stdexcept>
#include <string>

namespace vcam {

class Config_Error : public std::invalid_argument {
public:
    Config_Error(std::string key, const std::string& reason)
        : std::invalid_argument(reason), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

}  // namespace vcam
