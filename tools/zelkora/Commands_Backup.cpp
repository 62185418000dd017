// backup and restore of everything the maintenance side can read: the user pieces (the
// calibration piece among them) and the extended ID, in a folder with a JSON manifest.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Output.h"

namespace zelkora_tool {

namespace {

const char* kManifest = "manifest.json";

int run_backup(const Options& options, const std::string& folder) {
    Session session;
    Camera& c = session.select_one(options);
    // No writer changes a piece between the first read and the last: the backup is of one state.
    Write_Lock lock(c, "backup", true);
    std::string dir = unused_path(folder);
    if (mkdir(dir.c_str(), 0755) != 0)
        throw Tool_Error(kExitFailed, c.name() + ": backup: cannot create " + dir + ": " + strerror(errno));
    nlohmann::json manifest = document("backup");
    manifest["camera"] = c.identity(false);
    manifest["items"] = nlohmann::json::array();
    auto save = [&](const std::string& kind, int index, const std::vector<uint8_t>& data) {
        std::string file = kind == "exid" ? "exid.bin" : "piece-" + std::to_string(index) + ".bin";
        write_file(dir + "/" + file, data);
        nlohmann::json item = {
            {"kind", kind}, {"file", file}, {"size", data.size()}, {"crc32", crc32_of(data)}};
        if (kind == "piece") item["index"] = index;
        if (kind == "piece" && index == 0) item["role"] = "calibration";
        manifest["items"].push_back(item);
    };
    unsigned pieces = user_piece_count(c);
    for (unsigned i = 0; i < pieces; ++i) save("piece", static_cast<int>(i), read_user_piece(c, i));
    save("exid", -1, read_exid(c));
    std::string text = manifest.dump(2) + "\n";
    write_file(dir + "/" + kManifest, std::vector<uint8_t>(text.begin(), text.end()));
    nlohmann::json doc = manifest;
    doc["folder"] = dir;
    emit(options, doc,
         dir + ": " + std::to_string(pieces) + " user pieces and the extended ID of " + c.name() + "\n");
    return kExitSuccess;
}

int run_restore(const Options& options, const std::string& dir) {
    std::vector<uint8_t> text = read_file(dir + "/" + kManifest);
    nlohmann::json manifest = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!manifest.is_object() || !manifest.contains("items") || !manifest["items"].is_array())
        throw Tool_Error(kExitFailed, "restore: " + dir + "/" + kManifest + " is no backup manifest");
    // Every file is checked against the manifest before anything reaches the camera.
    std::vector<std::pair<nlohmann::json, std::vector<uint8_t>>> items;
    for (const auto& item : manifest["items"]) {
        std::string file = item.value("file", "");
        if (file.empty() || file.find('/') != std::string::npos)
            throw Tool_Error(kExitFailed, "restore: the manifest names no usable file");
        std::vector<uint8_t> data = read_file(dir + "/" + file);
        if (crc32_of(data) != item.value("crc32", "") || data.size() != item.value("size", size_t(0)))
            throw Tool_Error(kExitFailed,
                             "restore: " + dir + "/" + file +
                                 " does not match its checksum in the manifest; nothing was written");
        items.emplace_back(item, std::move(data));
    }
    Session session;
    Camera& c = session.select_one(options);
    std::string chip = manifest.contains("camera") ? manifest["camera"].value("chip", "") : "";
    if (chip != c.chip)
        throw Tool_Error(kExitFailed,
                         c.name() + ": restore: the backup is of a " + chip + " camera; nothing was written");
    Write_Lock lock(c, "restore");
    nlohmann::json doc = document("restore");
    doc["node"] = c.node();
    doc["items"] = nlohmann::json::array();
    for (const auto& [item, data] : items) {
        if (item.value("kind", "") == "exid")
            write_exid(c, data);
        else
            write_user_piece(c, item.value("index", 0u), data);
        nlohmann::json done = item;
        done["verified"] = true;
        doc["items"].push_back(done);
    }
    emit(options, doc,
         c.name() + ": restore: " + std::to_string(items.size()) + " items written and verified\n");
    return kExitSuccess;
}

}  // namespace

void add_backup_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    auto folder = std::make_shared<std::string>();
    auto* backup = app.add_subcommand(
        "backup",
        "Save the user pieces (calibration included) and the extended ID into a new folder with a manifest");
    backup->add_option("folder", *folder, "Folder to create (a taken name gets .1, .2, ...)")->required();
    set.add(backup, [&options, folder] { return run_backup(options, *folder); });
    auto source = std::make_shared<std::string>();
    auto* restore =
        app.add_subcommand("restore", "Write a backup folder back, verifying each piece after writing it");
    restore->add_option("folder", *source, "Backup folder")->required();
    set.add(restore, [&options, source] { return run_restore(options, *source); });
}

}  // namespace zelkora_tool
