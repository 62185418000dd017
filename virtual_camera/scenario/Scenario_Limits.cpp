// SPDX-License-Identifier: LicenseRef-zelkora
// Ranges of the scenario's values, and the key of a number that overflows while parsing.
#include "scenario/Scenario_Limits.h"

#include <cstdint>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "scenario/Scenario.h"

namespace vcam {

namespace {

// Where the parser is: one entry per open object or array, to name the value it chokes on.
class Json_Position {
public:
    bool on_event(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                element();
                levels_.push_back({event == Event::array_start, -1, std::string()});
                break;
            case Event::object_end:
            case Event::array_end:
                if (!levels_.empty()) levels_.pop_back();
                break;
            case Event::key:
                if (!levels_.empty()) levels_.back().key = parsed.get<std::string>();
                break;
            case Event::value:
                element();
                break;
        }
        return true;
    }
    // The key of the value being parsed now (the next element of an innermost array).
    std::string key() const {
        std::string path;
        for (size_t i = 0; i < levels_.size(); ++i) {
            const Level& level = levels_[i];
            if (level.array) {
                const long index = i + 1 == levels_.size() ? level.index + 1 : level.index;
                path += "[" + std::to_string(index) + "]";
            } else {
                path += (path.empty() ? "" : ".") + level.key;
            }
        }
        return path;
    }

private:
    struct Level {
        bool array;
        long index;
        std::string key;
    };
    void element() {
        if (!levels_.empty() && levels_.back().array) ++levels_.back().index;
    }
    std::vector<Level> levels_;
};

[[noreturn]] void refuse(const std::string& file, const std::string& key, const std::string& reason) {
    throw Scenario_Error(file, key, reason);
}

// An integer from `low` to `high`.
void integer_in(const std::string& file, const std::string& key, const nlohmann::json& value, int64_t low,
                int64_t high) {
    const std::string range =
        "must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
    if (!value.is_number_integer()) refuse(file, key, range);
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(high) || (low > 0 && v < static_cast<uint64_t>(low)))
            refuse(file, key, range);
        return;
    }
    const int64_t v = value.get<int64_t>();
    if (v < low || v > high) refuse(file, key, range);
}

// Texts that end up in sysfs attributes, uevent lines and USB string descriptors: one line
// of printable ASCII that a string descriptor can carry.
void text_line(const std::string& file, const std::string& key, const nlohmann::json& value) {
    if (!value.is_string()) refuse(file, key, "must be a text");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > 126) refuse(file, key, "longer than 126 characters");
    for (char c : text)
        if (c < 0x20 || c > 0x7e) refuse(file, key, "must be printable ASCII");
}

void hex4(const std::string& file, const std::string& key, const nlohmann::json& value) {
    const std::string reason = "must be four hexadecimal digits";
    if (!value.is_string()) refuse(file, key, reason);
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 4) refuse(file, key, reason);
    for (char c : text)
        if (!isxdigit(static_cast<unsigned char>(c))) refuse(file, key, reason);
}

// /dev/videoN as the kernel's video4linux names them (minors 0..255).
void video_node(const std::string& file, const std::string& key, const nlohmann::json& value) {
    const std::string reason = "must be /dev/videoN with N from 0 to 255";
    if (!value.is_string()) refuse(file, key, reason);
    const std::string& path = value.get_ref<const std::string&>();
    const std::string prefix = "/dev/video";
    if (path.compare(0, prefix.size(), prefix) != 0) refuse(file, key, reason);
    const std::string digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
        refuse(file, key, reason);
    for (char c : digits)
        if (c < '0' || c > '9') refuse(file, key, reason);
    if (std::stoi(digits) > 255) refuse(file, key, reason);
}

// A port path as usbcore names it: up to six hub ports of 1..31 joined by dots ("1", "1.4").
void usb_port(const std::string& file, const std::string& key, const nlohmann::json& value) {
    const std::string reason = "must be up to six port numbers from 1 to 31 joined by dots";
    if (!value.is_string()) refuse(file, key, reason);
    const std::string& text = value.get_ref<const std::string&>();
    size_t at = 0;
    for (int level = 0;; ++level) {
        size_t dot = text.find('.', at);
        const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (level >= 6 || part.empty() || part.size() > 2 || part[0] == '0') refuse(file, key, reason);
        for (char c : part)
            if (c < '0' || c > '9') refuse(file, key, reason);
        if (std::stoi(part) > 31) refuse(file, key, reason);
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
}

// A file the service writes when it stops: it must be possible to create it then, so that a
// session does not run to its end only to lose what it was to keep.
void file_to_write(const std::string& file, const std::string& key, const nlohmann::json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        refuse(file, key, "must be a file name");
    const std::string& path = value.get_ref<const std::string&>();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        refuse(file, key, "cannot write " + path + ": no such directory " + dir);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        refuse(file, key, "cannot write " + path + ": directory " + dir + " is not writable");
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        refuse(file, key, "cannot write " + path + ": not a regular file");
}

void capture(const std::string& file, const std::string& key, const nlohmann::json& value) {
    if (!value.is_object()) refuse(file, key, "not an object");
    if (value.contains("fps")) integer_in(file, key + ".fps", value["fps"], 1, 1000);
    if (!value.contains("sizes")) return;
    const nlohmann::json& sizes = value["sizes"];
    if (!sizes.is_array() || sizes.empty()) refuse(file, key + ".sizes", "must be a list of [width, height]");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string at = key + ".sizes[" + std::to_string(i) + "]";
        if (!sizes[i].is_array() || sizes[i].size() != 2) refuse(file, at, "must be [width, height]");
        integer_in(file, at + "[0]", sizes[i][0], 1, 4096);
        integer_in(file, at + "[1]", sizes[i][1], 1, 4096);
    }
}

void camera(const std::string& file, const std::string& key, const nlohmann::json& c) {
    if (!c.is_object()) refuse(file, key, "not an object");
    for (const char* name : {"node", "metadata_node"})
        if (c.contains(name)) video_node(file, key + "." + name, c[name]);
    for (const char* name : {"card", "bus_info"})
        if (c.contains(name)) text_line(file, key + "." + name, c[name]);
    if (c.contains("usb")) {
        const nlohmann::json& usb = c["usb"];
        if (!usb.is_object()) refuse(file, key + ".usb", "not an object");
        for (const char* name : {"vid", "pid", "bcd"})
            if (usb.contains(name)) hex4(file, key + ".usb." + name, usb[name]);
        for (const char* name : {"manufacturer", "product", "serial"})
            if (usb.contains(name)) text_line(file, key + ".usb." + name, usb[name]);
        // Linux numbers at most 64 buses; address 1 is the root hub's, 127 the last.
        if (usb.contains("busnum")) integer_in(file, key + ".usb.busnum", usb["busnum"], 1, 64);
        if (usb.contains("devnum")) integer_in(file, key + ".usb.devnum", usb["devnum"], 2, 127);
        if (usb.contains("port")) usb_port(file, key + ".usb.port", usb["port"]);
    }
    if (c.contains("capture")) capture(file, key + ".capture", c["capture"]);
    if (c.contains("frame_length")) integer_in(file, key + ".frame_length", c["frame_length"], 1, 4096);
    if (c.contains("flash_save")) file_to_write(file, key + ".flash_save", c["flash_save"]);
}

}  // namespace

nlohmann::json parse_scenario_text(const std::string& text, const std::string& file) {
    Json_Position position;
    try {
        return nlohmann::json::parse(
            text, [&position](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                return position.on_event(event, parsed);
            });
    } catch (const nlohmann::json::out_of_range& e) {
        std::string what = e.what();
        const size_t tag = what.find("] ");
        throw Scenario_Error(file, position.key(), tag == std::string::npos ? what : what.substr(tag + 2));
    }
}

void check_scenario_limits(const nlohmann::json& scenario, const std::string& file) {
    if (scenario.contains("capture")) capture(file, "capture", scenario["capture"]);
    if (scenario.contains("request_log_save"))
        file_to_write(file, "request_log_save", scenario["request_log_save"]);
    if (scenario.contains("cameras") && scenario["cameras"].is_array()) {
        const nlohmann::json& cameras = scenario["cameras"];
        for (size_t i = 0; i < cameras.size(); ++i)
            camera(file, "cameras[" + std::to_string(i) + "]", cameras[i]);
    }
    if (scenario.contains("foreign_nodes") && scenario["foreign_nodes"].is_array()) {
        const nlohmann::json& nodes = scenario["foreign_nodes"];
        for (size_t i = 0; i < nodes.size(); ++i) {
            const std::string key = "foreign_nodes[" + std::to_string(i) + "]";
            if (!nodes[i].is_object()) refuse(file, key, "not an object");
            if (nodes[i].contains("node")) video_node(file, key + ".node", nodes[i]["node"]);
        }
    }
}

}  // namespace vcam
