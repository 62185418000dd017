// SPDX-License-Identifier: LicenseRef-zelkora
// Reads scenario files into the virtual camera world.
#include "scenario/Scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "driver/World.h"
#include "model/Config_Error.h"
#include "model/Session_Files.h"
#include "scenario/Scenario_Limits.h"

namespace vcam {

// Turns a scenario's JSON into calls on the world, and failures on the way into a Scenario_Error
// that names the file and the key. Reading and building are separate: read_scenario_file returns a
// parsed object, and apply_scenario works on JSON from anywhere. Building has a fixed order:
// settings, reserved node paths, cameras, foreign nodes, faults. Entries are built through
// for_key, which turns exceptions from the helpers and the world into the one error type. Nothing
// is rolled back: what was applied before a throw stays in the world.
Scenario_Error::Scenario_Error(std::string file, std::string key, std::string reason)
    : std::runtime_error(file + ": " + (key.empty() ? "" : key + ": ") + reason),
      file_(std::move(file)),
      key_(std::move(key)),
      reason_(std::move(reason)) {}

nlohmann::json read_scenario_file(const std::string& path) {
    // A scenario is a few kilobytes; one far past that is no scenario, and a FIFO or a device
    // would never end.
    constexpr size_t kLargest = 64u << 20;
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!read_regular_file(path, kLargest + 1, bytes, reason))
        throw Scenario_Error(path, "", "cannot read the file: " + reason);
    if (bytes.size() > kLargest) throw Scenario_Error(path, "", "cannot read the file: larger than 64 MiB");
    const std::string text(bytes.begin(), bytes.end());
    try {
        nlohmann::json scenario = parse_scenario_text(text, path);
        if (!scenario.is_object()) throw Scenario_Error(path, "", "not a JSON object");
        return scenario;
    } catch (const nlohmann::json::parse_error& e) {
        // The library's text after its "[json.exception...] " tag says where and what.
        std::string what = e.what();
        size_t tag = what.find("] ");
        throw Scenario_Error(path, "",
                             "bad JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
}

int errno_from_json(const nlohmann::json& value) {
    static const std::map<std::string, int> names = {
        {"EAGAIN", EAGAIN}, {"EINTR", EINTR},         {"ETIMEDOUT", ETIMEDOUT}, {"EIO", EIO},
        {"EPIPE", EPIPE},   {"ENODEV", ENODEV},       {"EBADF", EBADF},         {"ENOENT", ENOENT},
        {"EPROTO", EPROTO}, {"EOVERFLOW", EOVERFLOW}, {"EINVAL", EINVAL},
    };
    if (value.is_number_integer()) return value.get<int>();
    auto it = names.find(value.get<std::string>());
    if (it == names.end()) throw Config_Error("errno", "unknown errno name " + value.get<std::string>());
    return it->second;
}

static Fault fault_from_json(const nlohmann::json& f) {
    Fault fault;
    // The one required key: at() throws when it is missing, while the others fall back to their
    // defaults. A value of the wrong type throws for all of them.
    fault.error = errno_from_json(f.at("errno"));
    fault.count = f.value("count", 1);
    fault.camera = f.value("camera", -1);
    fault.unit = f.value("unit", -1);
    fault.selector = f.value("selector", -1);
    fault.query = f.value("query", -1);
    fault.skip = f.value("skip", 0);
    return fault;
}

static Node_Kind kind_from_json(const std::string& kind) {
    if (kind == "querycap_only") return Node_Kind::Querycap_Only;
    if (kind == "no_querycap") return Node_Kind::No_Querycap;
    if (kind == "unopenable") return Node_Kind::Unopenable;
    throw Config_Error("kind", "unknown node kind " + kind);
}

namespace {

// The reason of a failed value, without the JSON library's tags.
std::string reason_of(const std::exception& e) {
    std::string what = e.what();
    // Only a text that starts with the tag is cut, so a "] " inside another message stays.
    if (what.rfind("[json.exception", 0) == 0 && what.find("] ") != std::string::npos)
        what = what.substr(what.find("] ") + 2);
    return what;
}

// Runs `build` for one key's value; any failure becomes a Scenario_Error naming the key.
template <typename Build>
void for_key(const std::string& file, const std::string& key, Build&& build) {
    try {
        build();
    } catch (const Scenario_Error&) {
        // It names its key already; the std::exception handler below would wrap it a second time.
        throw;
    } catch (const Config_Error& e) {
        // An unknown errno name in the third fault is reported under the key "faults[2].errno".
        throw Scenario_Error(file, key + "." + e.key(), e.what());
    } catch (const std::exception& e) {
        throw Scenario_Error(file, key, reason_of(e));
    }
}

// A missing key counts as an empty list, but a null or an object under it is an error. The result
// refers into `scenario` or to the shared empty array, so it is good only while `scenario` lives.
const nlohmann::json& array_at(const std::string& file, const nlohmann::json& scenario, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    if (!scenario.contains(key)) return empty;
    if (!scenario[key].is_array()) throw Scenario_Error(file, key, "not an array");
    return scenario[key];
}

}  // namespace

void apply_scenario(World& world, const nlohmann::json& scenario, const std::string& file) {
    if (!scenario.is_object()) throw Scenario_Error(file, "", "not a JSON object");
    check_scenario_limits(scenario, file);
    if (scenario.contains("virtual_time"))
        for_key(file, "virtual_time",
                [&] { world.clock().set_virtual(scenario["virtual_time"].get<bool>()); });
    if (scenario.contains("request_log_save"))
        for_key(file, "request_log_save",
                [&] { world.request_log_save = scenario["request_log_save"].get<std::string>(); });
    if (scenario.contains("capture")) {
        if (!scenario["capture"].is_object()) throw Scenario_Error(file, "capture", "not an object");
        world.capture_defaults.update(scenario["capture"]);
    }
    if (scenario.contains("metadata_nodes"))
        for_key(file, "metadata_nodes",
                [&] { world.metadata_nodes = scenario["metadata_nodes"].get<bool>(); });
    const auto& cameras = array_at(file, scenario, "cameras");
    const auto& nodes = array_at(file, scenario, "foreign_nodes");
    // Nodes the scenario names are the kernel's already: cameras numbered by default go around them.
    for (size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i].is_object() && cameras[i].contains("node"))
            for_key(file, "cameras[" + std::to_string(i) + "].node",
                    [&] { world.reserved_paths.push_back(cameras[i]["node"].get<std::string>()); });
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].is_object() && nodes[i].contains("node"))
            for_key(file, "foreign_nodes[" + std::to_string(i) + "].node",
                    [&] { world.reserved_paths.push_back(nodes[i]["node"].get<std::string>()); });
    for (size_t i = 0; i < cameras.size(); ++i)
        for_key(file, "cameras[" + std::to_string(i) + "]", [&] { world.add_camera(cameras[i]); });
    for (size_t i = 0; i < nodes.size(); ++i)
        for_key(file, "foreign_nodes[" + std::to_string(i) + "]", [&] {
            const auto& node = nodes[i];
            world.add_foreign_node(node.at("node").get<std::string>(),
                                   kind_from_json(node.at("kind").get<std::string>()),
                                   node.value("usb_parent", true));
        });
    const auto& faults = array_at(file, scenario, "faults");
    for (size_t i = 0; i < faults.size(); ++i)
        for_key(file, "faults[" + std::to_string(i) + "]",
                [&] { world.faults().add(fault_from_json(faults[i])); });
}

}  // namespace vcam
