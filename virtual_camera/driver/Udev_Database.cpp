// SPDX-License-Identifier: LicenseRef-zelkora
// udevd's database entries of the faked devices (/run/udev/data in the testbed).
#include "driver/Udev_Database.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

namespace vcam {

namespace {

// What the kernel itself puts in a uevent; everything else came from udev's rules and is
// kept in the database.
bool kernel_property(const std::string& name) {
    static const std::set<std::string> names = {
        "MAJOR",  "MINOR",     "DEVNAME",  "DEVTYPE",   "DRIVER", "PRODUCT",       "TYPE",     "BUSNUM",
        "DEVNUM", "INTERFACE", "MODALIAS", "PCI_CLASS", "PCI_ID", "PCI_SLOT_NAME", "DEVLINKS", "TAGS"};
    return names.count(name) != 0;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& properties,
                     const std::string& name) {
    for (const auto& [key, value] : properties)
        if (key == name) return value;
    return std::string();
}

}  // namespace

std::string write_udev_database(const std::string& root, const std::string& syspath,
                                const std::string& subsystem,
                                const std::vector<std::pair<std::string, std::string>>& properties) {
    // libudev names an entry after the device number when there is one, else after the
    // subsystem and the device's name.
    const std::string major = value_of(properties, "MAJOR"), minor = value_of(properties, "MINOR");
    const std::string id = !major.empty() && !minor.empty()
                               ? "c" + major + ":" + minor
                               : "+" + subsystem + ":" + std::filesystem::path(syspath).filename().string();
    if (id.find('/') != std::string::npos || id == "+" + subsystem + ":") return std::string();
    std::ostringstream entry;
    std::istringstream links(value_of(properties, "DEVLINKS"));
    for (std::string link; links >> link;)
        if (link.rfind("/dev/", 0) == 0) entry << "S:" << link.substr(5) << "\n";
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    entry << "I:" << static_cast<unsigned long long>(now.tv_sec) * 1000000ull + now.tv_nsec / 1000 << "\n";
    for (const auto& [name, value] : properties)
        if (!kernel_property(name)) entry << "E:" << name << "=" << value << "\n";
    std::istringstream tags(value_of(properties, "TAGS"));
    std::vector<std::string> names;
    for (std::string tag; std::getline(tags, tag, ':');)
        if (!tag.empty()) names.push_back(tag);
    for (const char* kind : {"G:", "Q:"})  // the tags, then those still current
        for (const std::string& tag : names) entry << kind << tag << "\n";
    entry << "V:1\n";

    const std::filesystem::path file = root + "/run/udev/data/" + id;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    FILE* f = fopen(file.c_str(), "w");
    if (f == nullptr) return std::string();
    const std::string text = entry.str();
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written) return std::string();
    return file.string();
}

}  // namespace vcam
