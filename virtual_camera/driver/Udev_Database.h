// SPDX-License-Identifier: LicenseRef-zelkora
// udevd's database entries of the faked devices (/run/udev/data in the testbed).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vcam {

// Writes the entry udevd leaves for the device at `syspath` whose properties are `properties`
// (the kernel's and those udev's rules add): its /dev links, the rules' properties, its tags.
// Returns the entry's file, empty when it could not be written.
std::string write_udev_database(const std::string& root, const std::string& syspath,
                                const std::string& subsystem,
                                const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace vcam
