// SPDX-License-Identifier: LicenseRef-zelkora
// The identity saved data records of its camera, and its check against the camera written.
#include "Camera_Identity.h"

#include <algorithm>

#include "Exit_Codes.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Output.h"

namespace zelkora_tool {

namespace {

bool blank(const std::vector<uint8_t>& data) {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; }) ||
           std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0x00; });
}

std::string shown(const std::string& value) { return value.empty() ? "(none)" : value; }

}  // namespace

nlohmann::json saved_identity(const Camera& c, const std::vector<uint8_t>& exid) {
    nlohmann::json id = c.identity(true);
    id["exid"] = hex_string(exid);
    return id;
}

std::vector<std::string> identity_differences(const nlohmann::json& saved, const Camera& c,
                                              const std::vector<uint8_t>& exid) {
    const nlohmann::json now = saved_identity(c, exid);
    std::vector<std::string> differences;
    const std::pair<const char*, const char*> fields[] = {
        {"chip", "chip"}, {"flash_part", "flash part"}, {"serial", "serial"}, {"exid", "extended ID"}};
    for (const auto& [key, name] : fields) {
        if (!saved.is_object() || !saved.contains(key) || !saved[key].is_string()) {
            differences.push_back(std::string("the ") + name + " is not recorded");
            continue;
        }
        const std::string was = saved[key].get<std::string>();
        const std::string is = now[key].get<std::string>();
        if (std::string(key) == "exid" && blank(exid)) continue;
        if (was != is)
            differences.push_back(std::string(name) + " " + shown(was) + ", this camera " + shown(is));
    }
    return differences;
}

std::vector<std::string> check_identity(const nlohmann::json& saved, const Camera& c, bool force,
                                        const std::string& operation, const std::string& what) {
    std::vector<std::string> differences = identity_differences(saved, c, read_exid(c));
    if (differences.empty()) return differences;
    std::string list;
    for (const std::string& d : differences) list += (list.empty() ? "" : "; ") + d;
    if (!force)
        throw Tool_Error(kExitFailed, c.name() + ": " + operation + ": " + what + " is of another camera (" +
                                          list + "); nothing was written (--force writes it anyway)");
    message(c.name() + ": " + operation + ": " + what + " is of another camera (" + list +
            "); written anyway (--force)");
    return differences;
}

}  // namespace zelkora_tool
