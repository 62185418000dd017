// SPDX-License-Identifier: LicenseRef-zelkora
// Flash pieces, extended ID, calibration piece, whole-flash dump and the virtual twin.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Output.h"

namespace zelkora_tool {

namespace {

// The capture face keeps its calibration parameters in user piece 0.
constexpr unsigned kCalibrationPiece = 0;

// One holder for all commands of this file. The twin command keeps its flash image path in size,
// which for dump is the number of bytes.
struct Piece_Args {
    std::string index = "0", file;
    std::string size;
};

// The common head of each result here: node, size and checksum of the data. Callers add their own
// keys, such as file or data.
nlohmann::json data_doc(const std::string& command, const Camera& c, const std::vector<uint8_t>& data) {
    nlohmann::json doc = document(command);
    doc["node"] = c.node();
    doc["size"] = data.size();
    doc["crc32"] = crc32_of(data);
    return doc;
}

// read / write / show of one kind of flash data.
struct Flash_Data {
    // Also the name of the command group. add_flash_commands compares it to decide on the index
    // argument, the verbs and the wording of messages.
    std::string name;  // "piece", "exid", "calib"
    // Every kind has the same signature so that run_read, run_write and run_show serve all three.
    // The extended ID and the calibration piece ignore the index.
    std::function<std::vector<uint8_t>(const Camera&, unsigned)> read;
    std::function<void(const Camera&, unsigned, const std::vector<uint8_t>&)> write;
};

int run_read(const Options& options, const Flash_Data& kind, const std::string& command, unsigned index,
             const std::string& file) {
    Session session;
    Camera& c = session.select_one(options);
    std::vector<uint8_t> data = kind.read(c, index);
    // The name is picked after the read succeeded, and it may differ from the one asked for. The
    // result therefore reports path, not file.
    std::string path = unused_path(file);
    write_file(path, data);
    nlohmann::json doc = data_doc(command, c, data);
    doc["file"] = path;
    emit(options, doc, path + ": " + std::to_string(data.size()) + " bytes, crc32 " + crc32_of(data) + "\n");
    return kExitSuccess;
}

int run_write(const Options& options, const Flash_Data& kind, const std::string& command, unsigned index,
              const std::string& file, const std::string& operation) {
    // The file is read before a camera is opened or locked, so a bad file name costs no camera
    // access.
    std::vector<uint8_t> data = read_file(file);
    Session session;
    Camera& c = session.select_one(options);
    Write_Lock lock(c, operation);
    // Verification belongs to the write function. The result below is only built when it returns
    // without throwing.
    kind.write(c, index, data);
    nlohmann::json doc = data_doc(command, c, data);
    doc["file"] = file;
    doc["verified"] = true;
    emit(options, doc,
         c.name() + ": " + operation + ": " + std::to_string(data.size()) + " bytes written and verified\n");
    return kExitSuccess;
}

int run_show(const Options& options, const Flash_Data& kind, const std::string& command, unsigned index) {
    Session session;
    Camera& c = session.select_one(options);
    // The same read as in run_read, but the bytes go into the output as hex and no file is made.
    std::vector<uint8_t> data = kind.read(c, index);
    nlohmann::json doc = data_doc(command, c, data);
    doc["data"] = hex_string(data);
    emit(options, doc, hex_view(data));
    return kExitSuccess;
}

int run_dump(const Options& options, const std::string& file, const std::string& size_text) {
    uint32_t size = size_text.empty() ? 0 : parse_number(size_text, 0x10000000u, "dump size");
    if (!size_text.empty() && (size == 0 || size % kPieceSize != 0))
        throw Tool_Error(kExitUsage,
                         "dump size " + std::to_string(size) + " is no whole number of 4096-byte pieces");
    Session session;
    Camera& c = session.select_one(options);
    // One state of the flash, not pieces from before and after another writer's job.
    Write_Lock lock(c, "dump", true);
    if (size == 0) size = flash_window(c);
    std::vector<uint8_t> image = read_flash_window(c, size);
    std::string path = unused_path(file);
    write_file(path, image);
    nlohmann::json doc = data_doc("dump", c, image);
    doc["file"] = path;
    emit(options, doc,
         path + ": " + std::to_string(image.size()) + " bytes, crc32 " + crc32_of(image) + "\n");
    return kExitSuccess;
}

// A scenario of the virtual camera standing for this very camera, its flash from the dump.
int run_twin(const Options& options, const std::string& file, const std::string& flash_file) {
    Session session;
    Camera& c = session.select_one(options);
    Write_Lock lock(c, "twin", true);
    nlohmann::json id = c.identity(true);
    std::vector<uint8_t> image = read_flash_window(c, flash_window(c));
    std::string scenario_path = unused_path(file);
    std::string image_path = unused_path(flash_file.empty() ? scenario_path + ".flash.bin" : flash_file);
    write_file(image_path, image);
    // The scenario is run from anywhere: it names its flash image by its full path.
    if (char* full = realpath(image_path.c_str(), nullptr)) {
        image_path = full;
        free(full);
    }
    std::string location = c.location();
    std::string port = location.substr(location.rfind('-') + 1);
    nlohmann::json camera = {
        {"node", c.node()},
        {"usb",
         {{"vid", id["vid"]},
          {"pid", id["pid"]},
          {"bcd", id["bcd_device"]},
          {"busnum", c.info.busnum},
          {"devnum", c.info.devnum},
          {"port", port},
          {"manufacturer", id["manufacturer"]},
          {"product", id["product"]},
          {"serial", id["serial"]}}},
        {"bus_info", location},
        {"flash_image", image_path},
        {"flash_save", image_path},
    };
    if (!c.chip.empty()) camera["chip"] = c.chip;
    if (id["flash_part"] != "" && id["flash_part"] != "UNDEFINED") camera["flash"] = id["flash_part"];
    nlohmann::json scenario = {{"virtual_time", true}, {"cameras", nlohmann::json::array({camera})}};
    std::string text = scenario.dump(2) + "\n";
    write_file(scenario_path, std::vector<uint8_t>(text.begin(), text.end()));
    nlohmann::json doc = data_doc("twin", c, image);
    doc["scenario"] = scenario_path;
    doc["flash_image"] = image_path;
    emit(options, doc,
         scenario_path + ": twin of " + c.name() + ", flash " + image_path + " (" +
             std::to_string(image.size()) + " bytes, crc32 " + crc32_of(image) + ")\n");
    return kExitSuccess;
}

}  // namespace

void add_flash_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    // Each row becomes a command group. The lambdas fit the extended ID and the calibration piece
    // to the common signature by dropping the index, the latter putting piece 0 in its place.
    const std::vector<std::pair<Flash_Data, const char*>> kinds = {
        {{"piece", read_user_piece, write_user_piece}, "User flash pieces (4096 bytes each)"},
        {{"exid", [](const Camera& c, unsigned) { return read_exid(c); },
          [](const Camera& c, unsigned, const std::vector<uint8_t>& d) { write_exid(c, d); }},
         "The 16-byte extended ID"},
        {{"calib", [](const Camera& c, unsigned) { return read_user_piece(c, kCalibrationPiece); },
          [](const Camera& c, unsigned, const std::vector<uint8_t>& d) {
              write_user_piece(c, kCalibrationPiece, d);
          }},
         "The calibration piece (user piece 0): backup and restore, verified by reading back"},
    };
    for (const auto& [kind, help] : kinds) {
        auto* group = app.add_subcommand(kind.name, help);
        group->require_subcommand(1);
        bool indexed = kind.name == "piece";
        bool calib = kind.name == "calib";
        // A structured binding cannot be captured directly in C++17, so kind is copied by an
        // initialiser. The inner callback copies it once more, because it runs after this loop and
        // its table are gone.
        auto add = [&, kind = kind, indexed](const char* verb, const char* verb_help, bool with_file) {
            auto args = std::make_shared<Piece_Args>();
            auto* sub = group->add_subcommand(verb, verb_help);
            if (indexed) sub->add_option("index", args->index, "User piece index (0, 1, ...)")->required();
            if (with_file) sub->add_option("file", args->file, "File")->required();
            std::string v = verb;
            set.add(sub, [&options, kind, args, v, indexed] {
                // The index is parsed when the command runs, not when it is registered. Kinds
                // without an index pass 0, which their functions ignore.
                unsigned index = indexed ? parse_number(args->index, 0xFFFF, "piece index") : 0;
                std::string what = kind.name == "piece"  ? "piece " + std::to_string(index)
                                   : kind.name == "exid" ? std::string("extended ID")
                                                         : std::string("calibration piece");
                std::string command = kind.name + " " + v;
                // The calibration verbs backup and restore are other names for read and write and
                // take the same path. What remains after both tests is show.
                if (v == "read" || v == "backup") return run_read(options, kind, command, index, args->file);
                if (v == "write" || v == "restore")
                    return run_write(options, kind, command, index, args->file, what + " " + v);
                return run_show(options, kind, command, index);
            });
        };
        add(calib ? "backup" : "read",
            "Read into a file (never replacing one: a taken name gets .1, .2, ...)", true);
        add(calib ? "restore" : "write", "Write from a file and verify by reading back", true);
        add("show", "Hexadecimal view", false);
    }

    auto dump_args = std::make_shared<Piece_Args>();
    auto* dump = app.add_subcommand(
        "dump", "Read the whole flash piece by piece into one image file, with its checksum");
    dump->add_option("file", dump_args->file, "Image file")->required();
    dump->add_option("--size", dump_args->size,
                     "Bytes to read (default: the chip's flash window, 65536 or 262144)");
    // The size text is passed on unparsed: run_dump needs to tell an absent size from a typed
    // zero.
    set.add(dump, [&options, dump_args] { return run_dump(options, dump_args->file, dump_args->size); });

    auto twin_args = std::make_shared<Piece_Args>();
    auto* twin = app.add_subcommand(
        "twin", "Write a virtual-camera scenario that stands for this camera, its flash dumped");
    twin->add_option("file", twin_args->file, "Scenario file")->required();
    // Stored in the size member. Left empty, it makes run_twin derive the image name from the
    // scenario's.
    twin->add_option("--flash", twin_args->size, "Flash image file (default: SCENARIO.flash.bin)");
    set.add(twin, [&options, twin_args] { return run_twin(options, twin_args->file, twin_args->size); });
}

}  // namespace zelkora_tool
