// Reads scenario files into the virtual camera world.
#include "scenario/Scenario.h"

#include <cerrno>
#include <map>
#include <stdexcept>

#include "driver/World.h"

namespace vcam {

int errno_from_json(const nlohmann::json& value) {
    static const std::map<std::string, int> names = {
        {"EAGAIN", EAGAIN}, {"EINTR", EINTR}, {"ETIMEDOUT", ETIMEDOUT}, {"EIO", EIO},
        {"EPIPE", EPIPE},   {"ENODEV", ENODEV}, {"EBADF", EBADF},     {"ENOENT", ENOENT},
        {"EPROTO", EPROTO}, {"EOVERFLOW", EOVERFLOW}, {"EINVAL", EINVAL},
    };
    if (value.is_number_integer()) return value.get<int>();
    auto it = names.find(value.get<std::string>());
    if (it == names.end()) throw std::invalid_argument("unknown errno name " + value.get<std::string>());
    return it->second;
}

static Fault fault_from_json(const nlohmann::json& f) {
    Fault fault;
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
    throw std::invalid_argument("unknown node kind " + kind);
}

void apply_scenario(World& world, const nlohmann::json& scenario) {
    if (scenario.contains("virtual_time")) world.clock().set_virtual(scenario["virtual_time"].get<bool>());
    if (scenario.contains("request_log_save")) world.request_log_save = scenario["request_log_save"].get<std::string>();
    if (scenario.contains("capture")) world.capture_defaults.update(scenario["capture"]);
    if (scenario.contains("metadata_nodes")) world.metadata_nodes = scenario["metadata_nodes"].get<bool>();
    // Nodes the scenario names are the kernel's already: cameras numbered by default go around them.
    for (const auto& camera : scenario.value("cameras", nlohmann::json::array()))
        if (camera.contains("node")) world.reserved_paths.push_back(camera["node"].get<std::string>());
    for (const auto& node : scenario.value("foreign_nodes", nlohmann::json::array()))
        if (node.contains("node")) world.reserved_paths.push_back(node["node"].get<std::string>());
    for (const auto& camera : scenario.value("cameras", nlohmann::json::array())) world.add_camera(camera);
    for (const auto& node : scenario.value("foreign_nodes", nlohmann::json::array()))
        world.add_foreign_node(node.at("node").get<std::string>(), kind_from_json(node.at("kind").get<std::string>()),
                               node.value("usb_parent", true));
    for (const auto& fault : scenario.value("faults", nlohmann::json::array()))
        world.faults().add(fault_from_json(fault));
}

}  // namespace vcam
