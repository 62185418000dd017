// SPDX-License-Identifier: LicenseRef-zelkora
// Which camera a saved file belongs to: the unit's chip, flash part, serial and extended ID.
#include "Unit_Identity.h"

#include "Files.h"
#include "Flash_Access.h"

namespace zelkora_tool {

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char comes first because tolower is undefined for negative values,
    // which a plain char above 0x7F can be.
    for (char& ch : text) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Anything but a string under the key (no object, no such key, a number, null) reads as empty,
// which the comparison takes as "none". The contains check has to come before the indexing, since
// a const json may not be indexed by a key it lacks.
std::string text_of(const nlohmann::json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return "";
    return record[key].get<std::string>();
}

}  // namespace

nlohmann::json unit_identity(const Camera& camera) {
    nlohmann::json id = camera.identity(true);
    return {{"chip", camera.chip},
            {"flash_part", id["flash_part"]},
            {"serial", camera.serial()},
            {"exid", hex_string(read_exid(camera))}};
}

std::vector<std::string> identity_differences(const nlohmann::json& saved, const nlohmann::json& camera,
                                              const std::vector<std::string>& also_exids) {
    std::vector<std::string> differences;
    for (const char* key : {"chip", "flash_part", "serial", "exid"}) {
        std::string was = text_of(saved, key);
        std::string is = text_of(camera, key);
        if (std::string(key) == "exid") {
            // Hexadecimal of either case names the same bytes.
            was = lower(was);
            is = lower(is);
            // Only the file's value is tested, so a blank extended ID on the camera still counts
            // as a difference. "FFFF" was lowered to "ffff" above and so matches the 'f' test. An
            // empty value would pass both searches too, hence the first condition: a file without
            // the key is compared, not skipped.
            bool blank = !was.empty() && (was.find_first_not_of('0') == std::string::npos ||
                                          was.find_first_not_of('f') == std::string::npos);
            if (blank) continue;
            bool also = false;
            // An empty camera value never matches, even if the list holds an empty entry.
            for (const std::string& other : also_exids) also = also || (!is.empty() && lower(other) == is);
            if (also) continue;
        }
        // A key missing on both sides is no difference. One missing only from the file gives
        // "serial: none in the file, CAM43 on the camera".
        if (was != is)
            differences.push_back(std::string(key) + ": " + (was.empty() ? "none" : was) + " in the file, " +
                                  (is.empty() ? "none" : is) + " on the camera");
    }
    return differences;
}

}  // namespace zelkora_tool
