// SPDX-License-Identifier: LicenseRef-zelkora
// A camera's whole flash window saved with its description, and read back with every check.
#include "Flash_Window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exit_Codes.h"
#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Output.h"
#include "Unit_Identity.h"
#include "base/Unique_Fd.h"

namespace zelkora_tool {

namespace {

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Tool_Error refused(const std::string& path, const std::string& why) {
    return Tool_Error(kExitFailed, "rollback: " + path + " " + why + "; nothing was written");
}

// The whole of a regular file, not one a symbolic link or another kind of file stands for.
std::vector<uint8_t> read_regular(const std::string& path, size_t most) {
    zelkora::Unique_Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) throw refused(path, "cannot be read");
    if (!S_ISREG(st.st_mode)) throw refused(path, "is no regular file");
    if (static_cast<uint64_t>(st.st_size) > most) throw refused(path, "is larger than any flash window");
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = read(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw refused(path, "cannot be read");
        done += static_cast<size_t>(n);
    }
    return data;
}

// Where in the window the extended ID may lie: every place that holds its bytes, none when
// there are more than a few (an extended ID of common bytes, which tells nothing).
std::vector<size_t> exid_places(const std::vector<uint8_t>& window, const std::vector<uint8_t>& exid) {
    constexpr size_t kMostPlaces = 16;
    std::vector<size_t> places;
    for (size_t at = 0; at + exid.size() <= window.size(); ++at)
        if (std::equal(exid.begin(), exid.end(), window.begin() + static_cast<long>(at))) {
            if (places.size() == kMostPlaces) return {};
            places.push_back(at);
        }
    return places;
}

}  // namespace

std::vector<uint8_t> read_window(const Camera& camera) {
    std::vector<uint8_t> window;
    uint32_t size = flash_window(camera);
    window.reserve(size);
    for (unsigned piece = 0; piece < size / kPieceSize; ++piece) {
        std::vector<uint8_t> data = read_flash_piece(camera, piece);
        window.insert(window.end(), data.begin(), data.end());
    }
    return window;
}

std::vector<std::string> exids_after_update(const nlohmann::json& description) {
    std::vector<std::string> exids = {std::string(2 * kExidSize, 'f')};
    if (description.contains("image_exids") && description["image_exids"].is_array())
        for (const auto& exid : description["image_exids"])
            if (exid.is_string()) exids.push_back(exid.get<std::string>());
    return exids;
}

Saved_Window save_window(const Camera& camera, const std::string& base, const std::vector<uint8_t>& image) {
    const zelkora::image::Format* format = zelkora::image::format_for_chip(camera.chip);
    if (format == nullptr)
        throw Tool_Error(kExitFailed,
                         camera.name() + ": no chip family known: its flash window cannot be saved");
    nlohmann::json identity = unit_identity(camera);
    std::vector<uint8_t> exid = read_exid(camera);
    std::vector<uint8_t> window = read_window(camera);
    Saved_Window saved;
    saved.image = unused_path(base + "-window.bin");
    write_file(saved.image, window);
    nlohmann::json doc = document("window");
    doc["camera"] = identity;
    doc["usb_location"] = camera.location();
    doc["family"] = format->family;
    doc["window"] = format->window;
    doc["file"] = name_of(saved.image);
    doc["size"] = window.size();
    doc["crc32"] = crc32_of(window);
    // What the image holds where the extended ID lies; a download erases the whole window, so a
    // place beyond the image's end is left erased.
    doc["image_exids"] = nlohmann::json::array();
    for (size_t place : exid_places(window, exid))
        doc["image_exids"].push_back(
            place + kExidSize <= image.size()
                ? hex_string(std::vector<uint8_t>(image.begin() + static_cast<long>(place),
                                                  image.begin() + static_cast<long>(place + kExidSize)))
                : std::string(2 * kExidSize, 'f'));
    std::string text = doc.dump(2) + "\n";
    saved.description = unused_path(base + "-window.json");
    write_file(saved.description, std::vector<uint8_t>(text.begin(), text.end()));
    return saved;
}

Loaded_Window load_window(const std::string& description_path) {
    constexpr size_t kMostDescription = 64 * 1024;
    std::vector<uint8_t> text = read_regular(description_path, kMostDescription);
    Loaded_Window loaded;
    loaded.description = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    const nlohmann::json& d = loaded.description;
    auto has = [&](const char* key, bool number) {
        return d.is_object() && d.contains(key) &&
               (number ? d[key].is_number_unsigned() : d[key].is_string());
    };
    if (!d.is_object() || d.value("command", "") != "window" || d.value("version", 0) != kJsonVersion ||
        !has("file", false) || !has("crc32", false) || !has("size", true) || !has("window", true) ||
        !has("family", true) || !d.contains("camera") || !d["camera"].is_object())
        throw refused(description_path, "is no saved flash window");
    std::string file = d["file"];
    // The image lies beside its description, by a plain name.
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos)
        throw refused(description_path, "names no usable image file");
    uint64_t window = d["window"];
    if (window == 0 || window % kPieceSize != 0 || window > zelkora::image::largest_window() ||
        d["size"].get<uint64_t>() != window)
        throw refused(description_path, "records no flash window of a chip family");
    std::string image_path = folder_of(description_path) + "/" + file;
    loaded.image = read_regular(image_path, zelkora::image::largest_window());
    if (loaded.image.size() != window) throw refused(image_path, "is not the size its description records");
    if (crc32_of(loaded.image) != d["crc32"].get<std::string>())
        throw refused(image_path, "does not match its checksum");
    return loaded;
}

}  // namespace zelkora_tool
