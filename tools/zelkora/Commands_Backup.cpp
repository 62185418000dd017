// SPDX-License-Identifier: LicenseRef-zelkora
// backup and restore of everything the maintenance side can read: the user pieces (the
// calibration piece among them) and the extended ID, in a folder with a JSON manifest.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "Camera_Identity.h"
#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Output.h"

namespace zelkora_tool {

namespace {

// Written last by run_backup and read first by run_restore. A backup that throws midway therefore
// leaves a folder without this file.
const char* kManifest = "manifest.json";

// Largest manifest a backup writes is a few kilobytes; anything far beyond is no manifest.
constexpr size_t kMostManifestBytes = 1 << 20;

int run_backup(const Options& options, const std::string& folder) {
    Session session;
    Camera& c = session.select_one(options);
    // No writer changes a piece between the first read and the last: the backup is of one state.
    Write_Lock lock(c, "backup", true);
    std::string dir = unused_path(folder);
    if (mkdir(dir.c_str(), 0755) != 0)
        throw Tool_Error(kExitFailed, c.name() + ": backup: cannot create " + dir + ": " + strerror(errno));
    nlohmann::json manifest = document("backup");
    const std::vector<uint8_t> exid = read_exid(c);
    // What a restore checks the camera against: the backup goes back to this camera only.
    manifest["camera"] = saved_identity(c, exid);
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
    save("exid", -1, exid);
    std::string text = manifest.dump(2) + "\n";
    write_file(dir + "/" + kManifest, std::vector<uint8_t>(text.begin(), text.end()));
    nlohmann::json doc = manifest;
    doc["folder"] = dir;
    emit(options, doc,
         dir + ": " + std::to_string(pieces) + " user pieces and the extended ID of " + c.name() + "\n");
    return kExitSuccess;
}

// One item of a checked manifest, its file read and matched.
struct Restore_Item {
    nlohmann::json item;
    bool exid = false;
    unsigned index = 0;
    std::vector<uint8_t> data;
};

struct Checked_Backup {
    nlohmann::json camera;
    std::vector<Restore_Item> items;
};

// Everything of a backup folder a restore would write, checked before anything reaches a
// camera: the manifest as the backup writes it, and every file it names.
Checked_Backup check_backup(const std::string& dir) {
    const std::string where = dir + "/" + kManifest;
    auto refuse = [&](const std::string& why) {
        throw Tool_Error(kExitFailed, "restore: " + where + ": " + why + "; nothing was written");
    };
    std::vector<uint8_t> text;
    try {
        text = read_folder_file(dir, kManifest, kMostManifestBytes);
    } catch (const Tool_Error& e) {
        throw Tool_Error(kExitFailed, std::string("restore: ") + e.what() + "; nothing was written");
    }
    const nlohmann::json manifest = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!manifest.is_object()) refuse("no backup manifest (not a JSON object)");
    for (const auto& [key, value] : manifest.items())
        if (key != "version" && key != "command" && key != "camera" && key != "items")
            refuse("unknown field \"" + key + "\"");
    if (!manifest.contains("version") || !manifest["version"].is_number_integer() || manifest["version"] != 1)
        refuse("version " +
               (manifest.contains("version") ? manifest["version"].dump() : std::string("missing")) +
               ", this tool reads version 1");
    if (!manifest.contains("command") || manifest["command"] != "backup") refuse("not written by backup");
    if (!manifest.contains("camera") || !manifest["camera"].is_object()) refuse("no camera identity");
    if (!manifest.contains("items") || !manifest["items"].is_array() || manifest["items"].empty())
        refuse("no items");

    Checked_Backup backup;
    backup.camera = manifest["camera"];
    std::vector<unsigned> indices;
    std::vector<std::string> files;
    bool exid_seen = false;
    size_t number = 0;
    for (const nlohmann::json& item : manifest["items"]) {
        const std::string at = "item " + std::to_string(number++);
        if (!item.is_object()) refuse(at + " is no object");
        for (const auto& [key, value] : item.items())
            if (key != "kind" && key != "index" && key != "role" && key != "file" && key != "size" &&
                key != "crc32")
                refuse(at + ": unknown field \"" + key + "\"");
        Restore_Item r;
        r.item = item;
        if (!item.contains("kind") || !item["kind"].is_string()) refuse(at + ": no kind");
        const std::string kind = item["kind"];
        if (kind != "piece" && kind != "exid") refuse(at + ": unknown kind \"" + kind + "\"");
        r.exid = kind == "exid";
        if (r.exid) {
            if (item.contains("index")) refuse(at + ": the extended ID has no index");
            if (exid_seen) refuse(at + ": a second extended ID");
            exid_seen = true;
        } else {
            if (!item.contains("index")) refuse(at + ": a piece without index");
            const nlohmann::json& index = item["index"];
            if (!index.is_number_unsigned() || index.get<uint64_t>() > 0xFFFF)
                refuse(at + ": index " + index.dump() + " is no piece index (0, 1, ...)");
            r.index = index.get<unsigned>();
            if (std::find(indices.begin(), indices.end(), r.index) != indices.end())
                refuse(at + ": piece " + std::to_string(r.index) + " a second time");
            indices.push_back(r.index);
        }
        if (item.contains("role") && (r.exid || item["role"] != "calibration" || r.index != 0))
            refuse(at + ": role " + item["role"].dump() + " does not fit the item");
        const size_t expected = r.exid ? kExidSize : kPieceSize;
        if (!item.contains("size") || !item["size"].is_number_unsigned() || item["size"] != expected)
            refuse(at + ": size " + (item.contains("size") ? item["size"].dump() : std::string("missing")) +
                   ", a" + (r.exid ? "n extended ID has " : " piece has ") + std::to_string(expected));
        if (!item.contains("crc32") || !item["crc32"].is_string() ||
            item["crc32"].get<std::string>().size() != 8 ||
            item["crc32"].get<std::string>().find_first_not_of("0123456789abcdef") != std::string::npos)
            refuse(at + ": no crc32 of 8 hexadecimal digits");
        if (!item.contains("file") || !item["file"].is_string()) refuse(at + ": no file");
        const std::string file = item["file"];
        if (file == kManifest || std::find(files.begin(), files.end(), file) != files.end())
            refuse(at + ": file " + file + " named twice");
        files.push_back(file);
        try {
            r.data = read_folder_file(dir, file, expected);
        } catch (const Tool_Error& e) {
            throw Tool_Error(kExitFailed, std::string("restore: ") + e.what() + "; nothing was written");
        }
        if (r.data.size() != expected || crc32_of(r.data) != item["crc32"].get<std::string>())
            throw Tool_Error(kExitFailed, "restore: " + dir + "/" + file +
                                              " does not match its size and checksum in the manifest; "
                                              "nothing was written");
        backup.items.push_back(std::move(r));
    }
    return backup;
}

int run_restore(const Options& options, const std::string& dir, bool force) {
    // Every item and every file is checked before anything reaches the camera.
    Checked_Backup backup = check_backup(dir);
    Session session;
    Camera& c = session.select_one(options);
    // Held from the checks to the last write: the camera checked is the camera written.
    Write_Lock lock(c, "restore");
    check_identity(backup.camera, c, force, "restore", "the backup");
    const unsigned pieces = user_piece_count(c);
    for (const Restore_Item& r : backup.items)
        if (!r.exid && r.index >= pieces)
            throw Tool_Error(kExitFailed, c.name() + ": restore: the backup holds piece " +
                                              std::to_string(r.index) + ", the camera has " +
                                              std::to_string(pieces) + " user pieces; nothing was written");
    nlohmann::json doc = document("restore");
    doc["node"] = c.node();
    doc["items"] = nlohmann::json::array();
    for (const Restore_Item& r : backup.items) {
        if (r.exid)
            write_exid(c, r.data);
        else
            write_user_piece(c, r.index, r.data);
        nlohmann::json done = r.item;
        done["verified"] = true;
        doc["items"].push_back(done);
    }
    emit(options, doc,
         c.name() + ": restore: " + std::to_string(backup.items.size()) + " items written and verified\n");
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
    auto force = std::make_shared<bool>(false);
    auto* restore = app.add_subcommand(
        "restore",
        "Write a backup folder back to the camera it was taken from, verifying each piece after writing it");
    restore->add_option("folder", *source, "Backup folder")->required();
    restore->add_flag(
        "--force", *force,
        "Write the backup even to a camera whose chip, flash part, serial number or extended ID "
        "differs from the backup's");
    set.add(restore, [&options, source, force] { return run_restore(options, *source, *force); });
}

}  // namespace zelkora_tool
