// SPDX-License-Identifier: LicenseRef-zelkora
// Commands that only look: list, info, classify, check.
#include <fcntl.h>
#include <grp.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Image_Class.h"
#include "Output.h"
#include "base/C_Handle.h"
#include "base/Unique_Fd.h"

namespace zelkora_tool {

namespace {

// Text that already fills the width still gets one space, so neighbouring columns don't run
// together: with width 6, "INDEX" becomes "INDEX " and a six-letter text becomes seven characters,
// which shifts the rest of that row.
std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The widths used for the header and for the rows have to stay equal, or the columns drift apart.
// The rows are const JSON, where looking up an absent key is undefined, so a row must carry each
// key read here. An empty chip or serial is shown as "-" to keep its column visible; the last
// column needs no padding.
std::string camera_table(const std::vector<nlohmann::json>& rows) {
    std::ostringstream out;
    out << pad("INDEX", 6) << pad("NODE", 13) << pad("CHIP", 10) << pad("FLASH", 22) << pad("VID:PID", 10)
        << pad("BCD", 5) << pad("SERIAL", 14) << "USB LOCATION\n";
    for (const auto& r : rows) {
        std::string flash =
            r["flash_part"].get<std::string>() + " (" + r["flash_type"].get<std::string>() + ")";
        out << pad(std::to_string(r["index"].get<int>()), 6) << pad(r["node"], 13)
            << pad(r["chip"].get<std::string>().empty() ? "-" : r["chip"].get<std::string>(), 10)
            << pad(flash, 22) << pad(r["vid"].get<std::string>() + ":" + r["pid"].get<std::string>(), 10)
            << pad(r["bcd_device"], 5)
            << pad(r["serial"].get<std::string>().empty() ? "-" : r["serial"].get<std::string>(), 14)
            << r["usb_location"].get<std::string>() << "\n";
    }
    return out.str();
}

int run_list(const Options& options) {
    Session session;
    std::vector<nlohmann::json> rows;
    // A busy camera keeps its index; it is listed as busy, since nothing of it is known.
    for (Camera& c : session.cameras())
        if (!c.busy) rows.push_back(c.identity(true));
    nlohmann::json doc = document("list");
    doc["cameras"] = rows;
    doc["busy"] = session.busy_nodes();
    std::string text = rows.empty() ? std::string() : camera_table(rows);
    for (const std::string& node : session.busy_nodes())
        text += node + ": camera busy (another writer holds it)\n";
    if (text.empty()) text = "no camera found\n";
    emit(options, doc, text);
    // A busy camera is listed (as busy): only a board without any camera is no success.
    return rows.empty() && session.busy_nodes().empty() ? kExitNoCamera : kExitSuccess;
}

int run_info(const Options& options) {
    Session session;
    Camera& c = session.select_one(options);
    nlohmann::json id = c.identity(true);
    nlohmann::json doc = document("info");
    doc["camera"] = id;
    std::ostringstream text;
    // The keys are printed in this fixed order, not in the order of the JSON object. Values that
    // are not strings go through dump(), because get<std::string>() would throw on them.
    for (const char* key : {"node", "chip", "flash_part", "flash_type", "vid", "pid", "bcd_device",
                            "manufacturer", "product", "serial", "usb_location"})
        text << pad(std::string(key) + ":", 14)
             << (id[key].is_string() ? id[key].get<std::string>() : id[key].dump()) << "\n";
    text << pad("busnum:", 14) << c.info.busnum << "\n" << pad("devnum:", 14) << c.info.devnum << "\n";
    emit(options, doc, text.str());
    return kExitSuccess;
}

// A refused image does not stop the loop. With two files of which the first is refused, both are
// still reported and the exit code is kExitFailed.
int run_classify(const Options& options, const std::vector<std::string>& files) {
    nlohmann::json doc = document("classify");
    // Set to an array explicitly, since a fresh JSON value is null.
    doc["images"] = nlohmann::json::array();
    std::ostringstream text;
    bool all_accepted = true;
    for (const std::string& file : files) {
        Image_Class c = classify(read_file(file));
        nlohmann::json j = c.to_json();
        j["file"] = file;
        doc["images"].push_back(j);
        all_accepted = all_accepted && c.accepted;
        text << file << ": " << c.kind << " image, family " << j["family_hex"].get<std::string>()
             << (c.family_name.empty() ? "" : " (" + c.family_name + ")") << ", " << c.size << " bytes";
        // A window of 0 means there is none to report, so the size then stands alone.
        if (c.window != 0) text << " of a " << c.window << "-byte window";
        text << ": " << (c.accepted ? "accepted" : "refused") << " (" << c.reason << ")\n";
    }
    emit(options, doc, text.str());
    return all_accepted ? kExitSuccess : kExitFailed;
}

struct Node_Check {
    std::string node;
    bool readable = false, writable = false;
    std::string role;    // "capture", "metadata", "other", "cannot open", "no answer"
    std::string driver;  // capability query's driver text
    int open_error = 0;  // errno of a failed open
};

Node_Check check_node(const std::string& node) {
    Node_Check n;
    n.node = node;
    n.readable = access(node.c_str(), R_OK) == 0;
    n.writable = access(node.c_str(), W_OK) == 0;
    zelkora::Unique_Fd fd(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        n.open_error = errno;
        fd.reset(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd.valid()) {
        n.role = "cannot open";
        return n;
    }
    v4l2_capability cap{};
    if (ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) {
        n.role = "no answer";
        return n;
    }
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    n.driver = std::string(reinterpret_cast<const char*>(cap.driver),
                           strnlen(reinterpret_cast<const char*>(cap.driver), sizeof(cap.driver)));
    n.role = (caps & V4L2_CAP_VIDEO_CAPTURE)  ? "capture"
             : (caps & V4L2_CAP_META_CAPTURE) ? "metadata"
                                              : "other";
    return n;
}

// Every video4linux node udev knows, opened or not, in node order: a node this user cannot open
// is the finding check is for.
std::vector<std::string> video_nodes() {
    std::vector<std::string> nodes;
    zelkora::Udev context(udev_new());
    if (context == nullptr) return nodes;
    zelkora::Udev_Enumerate walk(udev_enumerate_new(context.get()));
    if (walk == nullptr) return nodes;
    udev_enumerate_add_match_subsystem(walk.get(), "video4linux");
    udev_enumerate_scan_devices(walk.get());
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(walk.get()); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        zelkora::Udev_Device device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (device == nullptr) continue;
        const char* node = udev_device_get_devnode(device.get());
        if (node != nullptr) nodes.emplace_back(node);
    }
    auto number = [](const std::string& node) {
        size_t digits = node.find_last_not_of("0123456789") + 1;
        return digits < node.size() ? std::stol(node.substr(digits)) : -1L;
    };
    std::sort(nodes.begin(), nodes.end(), [&](const std::string& a, const std::string& b) {
        return std::make_pair(number(a), a) < std::make_pair(number(b), b);
    });
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

// Looks at the groups this process runs with, not at the group file's member list. A user added to
// the group since logging in is therefore not a member until the next login. A group name the
// system does not know gives false.
bool in_group(const char* name) {
    group* g = getgrnam(name);
    if (g == nullptr) return false;
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == g->gr_gid) return true;
    // POSIX leaves open whether getgroups() includes the effective group, so that one is compared
    // separately.
    return getegid() == g->gr_gid;
}

// What keeps a node from use and what mends it; both empty for a node in good order.
struct Finding {
    std::string problem, fix;
};

Finding finding_of(const Node_Check& n, bool identified, bool busy, bool video_group) {
    const std::string group_fix =
        video_group || geteuid() == 0
            ? "check the node's owner and mode (ls -l " + n.node + "); udev gives video nodes to group video"
            : "add the user to group video (sudo usermod -aG video $USER), then log "
              "in again";
    if (n.role == "cannot open") {
        const int error = n.open_error;
        if (error == EACCES || error == EPERM)
            return {"cannot open: " + std::string(strerror(error)), group_fix};
        if (error == EBUSY)
            return {"cannot open: " + std::string(strerror(error)), "close the program using it"};
        if (error == ENOENT || error == ENODEV || error == ENXIO)
            return {"cannot open: " + std::string(strerror(error)),
                    "the device is gone or its node is missing: plug the camera in again"};
        return {"cannot open: " + std::string(strerror(error)), "plug the camera in again"};
    }
    if (n.role == "no answer")
        return {"does not answer the V4L2 capability query",
                "plug the camera in again, or reload uvcvideo (sudo modprobe -r uvcvideo; sudo modprobe "
                "uvcvideo)"};
    if (!n.writable) return {n.readable ? "read-only (no write access)" : "no access", group_fix};
    if (busy) return {"camera busy (another writer holds it)", "wait until the other writer has finished"};
    if (n.role == "capture" && !identified)
        return {"not identified as a camera",
                "a camera on another ISP is none of these; a camera of this kind whose firmware does not "
                "answer comes back when plugged in again"};
    return {};
}

int run_check(const Options& options) {
    nlohmann::json doc = document("check");
    std::ostringstream text;
    struct stat st {};
    bool module = stat("/sys/module/uvcvideo", &st) == 0;
    bool video_group = in_group("video");
    doc["uvcvideo_module"] = module;
    doc["video_group"] = video_group;
    doc["uid"] = geteuid();

    std::vector<Node_Check> nodes;
    for (const std::string& node : video_nodes()) nodes.push_back(check_node(node));
    bool uvc_driver = false;
    for (const auto& n : nodes) uvc_driver = uvc_driver || n.driver == "uvcvideo";

    Session session;
    doc["nodes"] = nlohmann::json::array();
    bool problems = false;
    text << "uvcvideo: "
         << (module       ? "loaded"
             : uvc_driver ? "drives the nodes below"
                          : "not loaded")
         << "\n";
    text << "group video: "
         << (video_group      ? "member"
             : geteuid() == 0 ? "not a member (running as root)"
                              : "not a member")
         << "\n";
    const auto& busy_nodes = session.busy_nodes();
    for (const auto& n : nodes) {
        const Camera* camera = nullptr;
        for (Camera& c : session.cameras())
            if (c.node() == n.node && !c.busy) camera = &c;
        const bool busy = std::find(busy_nodes.begin(), busy_nodes.end(), n.node) != busy_nodes.end();
        const std::string chip = camera == nullptr ? "" : camera->chip;
        const Finding f = finding_of(n, camera != nullptr, busy, video_group);
        problems = problems || !f.problem.empty();
        doc["nodes"].push_back({{"node", n.node},
                                {"readable", n.readable},
                                {"writable", n.writable},
                                {"role", n.role},
                                {"driver", n.driver},
                                {"camera", camera == nullptr ? nlohmann::json() : camera->identity(false)},
                                {"chip", chip},
                                {"busy", busy},
                                {"problem", f.problem.empty() ? nlohmann::json() : nlohmann::json(f.problem)},
                                {"fix", f.fix.empty() ? nlohmann::json() : nlohmann::json(f.fix)}});
        if (n.role == "cannot open" || n.role == "no answer") {
            text << n.node << ": " << f.problem << "\n";
        } else {
            text << n.node << ": " << n.role << (n.driver.empty() ? "" : ", " + n.driver) << ", "
                 << (n.readable && n.writable ? "read-write"
                     : n.readable             ? "read-only (no write access)"
                                              : "no access")
                 << ", "
                 << (camera != nullptr      ? (chip.empty() ? std::string("camera of no known chip") : chip)
                     : !f.problem.empty()   ? f.problem
                     : n.role == "metadata" ? std::string("metadata node (no camera of its own)")
                                            : std::string("no camera"))
                 << "\n";
        }
        if (!f.fix.empty()) text << "  fix: " << f.fix << "\n";
    }
    if (nodes.empty()) text << "no video node found\n";
    // A camera another writer holds keeps its place in the count but is not usable now.
    const size_t usable = static_cast<size_t>(std::count_if(
        session.cameras().begin(), session.cameras().end(), [](const Camera& c) { return !c.busy; }));
    // The cameras identified, as list has them: "cameras" is that list in every command.
    doc["cameras"] = nlohmann::json::array();
    for (Camera& c : session.cameras())
        if (!c.busy) doc["cameras"].push_back(c.identity(false));
    text << usable << " camera(s) identified\n";
    emit(options, doc, text.str());
    if (usable == 0) return busy_nodes.empty() ? kExitNoCamera : kExitBusy;
    return problems ? kExitFailed : kExitSuccess;
}

}  // namespace

// The handlers keep a reference to set.options, so the Command_Set must outlive them. They read
// the options when they run, after parsing has filled them in.
void add_query_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    set.add(
        app.add_subcommand(
            "list", "List every camera: index, node, chip, flash, VID:PID, bcdDevice, serial, USB location"),
        [&options] { return run_list(options); });
    set.add(app.add_subcommand("info", "Show the identity of one camera"),
            [&options] { return run_info(options); });
    auto* classify_cmd = app.add_subcommand("classify", "Classify firmware image files (no camera needed)");
    // CLI11 keeps a reference to this vector and fills it while parsing, long after this function
    // has returned. The copy of the pointer in the handler keeps it alive until then.
    auto files = std::make_shared<std::vector<std::string>>();
    classify_cmd->add_option("images", *files, "Image files")->required();
    set.add(classify_cmd, [&options, files] { return run_classify(options, *files); });
    set.add(app.add_subcommand("check", "Check what stands between the user and the cameras"),
            [&options] { return run_check(options); });
}

}  // namespace zelkora_tool
