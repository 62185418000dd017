// Commands that only look: list, info, classify, check.
#include <fcntl.h>
#include <grp.h>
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
#include "Linux_V4L2_Enum/usb_video_enum.h"
#include "Output.h"
#include "base/Unique_Fd.h"

namespace zelkora_tool {

namespace {

std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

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
    return kExitSuccess;
}

int run_info(const Options& options) {
    Session session;
    Camera& c = session.select_one(options);
    nlohmann::json id = c.identity(true);
    nlohmann::json doc = document("info");
    doc["camera"] = id;
    std::ostringstream text;
    for (const char* key : {"node", "chip", "flash_part", "flash_type", "vid", "pid", "bcd_device",
                            "manufacturer", "product", "serial", "usb_location"})
        text << pad(std::string(key) + ":", 14)
             << (id[key].is_string() ? id[key].get<std::string>() : id[key].dump()) << "\n";
    text << pad("busnum:", 14) << c.info.busnum << "\n" << pad("devnum:", 14) << c.info.devnum << "\n";
    emit(options, doc, text.str());
    return kExitSuccess;
}

int run_classify(const Options& options, const std::vector<std::string>& files) {
    nlohmann::json doc = document("classify");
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
        if (c.window != 0) text << " of a " << c.window << "-byte window";
        text << ": " << (c.accepted ? "accepted" : "refused") << " (" << c.reason << ")\n";
    }
    emit(options, doc, text.str());
    return all_accepted ? kExitSuccess : kExitFailed;
}

struct Node_Check {
    std::string node;
    bool readable = false, writable = false;
    std::string role;    // "capture", "metadata", "other", "no answer"
    std::string driver;  // capability query's driver text
};

Node_Check check_node(const std::string& node) {
    Node_Check n;
    n.node = node;
    n.readable = access(node.c_str(), R_OK) == 0;
    n.writable = access(node.c_str(), W_OK) == 0;
    n.role = "no answer";
    zelkora::Unique_Fd fd(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) fd.reset(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        n.role = std::string("cannot open: ") + strerror(errno);
        return n;
    }
    v4l2_capability cap{};
    if (ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) == 0) {
        uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        n.driver = reinterpret_cast<const char*>(cap.driver);
        n.role = (caps & V4L2_CAP_VIDEO_CAPTURE)  ? "capture"
                 : (caps & V4L2_CAP_META_CAPTURE) ? "metadata"
                                                  : "other";
    }
    return n;
}

bool in_group(const char* name) {
    group* g = getgrnam(name);
    if (g == nullptr) return false;
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == g->gr_gid) return true;
    return getegid() == g->gr_gid;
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
    v4l2_device_list_t* list = Usb_Video_Dev_Enum();
    bool uvc_driver = false;
    if (list != nullptr)
        for (uint32_t i = 0; i < list->num_devices; ++i)
            nodes.push_back(check_node(list->list_devices[i].device));
    Usb_Video_Dev_Enum_Free(list);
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
    for (const auto& n : nodes) {
        std::string identified;
        for (Camera& c : session.cameras())
            if (c.node() == n.node && !c.busy) identified = c.chip.empty() ? "camera of no known chip" : c.chip;
        const auto& busy_nodes = session.busy_nodes();
        const bool busy = std::find(busy_nodes.begin(), busy_nodes.end(), n.node) != busy_nodes.end();
        bool unidentified = n.role == "capture" && identified.empty() && !busy;
        problems = problems || !n.readable || !n.writable || unidentified;
        doc["nodes"].push_back({{"node", n.node},
                                {"readable", n.readable},
                                {"writable", n.writable},
                                {"role", n.role},
                                {"driver", n.driver},
                                {"camera", identified},
                                {"busy", busy}});
        text << n.node << ": " << n.role << (n.driver.empty() ? "" : ", " + n.driver) << ", "
             << (n.readable && n.writable ? "read-write"
                 : n.readable             ? "read-only (no write access)"
                                          : "no access")
             << ", "
             << (!identified.empty()    ? identified
                 : busy                 ? std::string("camera busy (another writer holds it)")
                 : n.role == "capture"  ? std::string("not identified as a camera")
                 : n.role == "metadata" ? std::string("metadata node (no camera of its own)")
                                        : std::string("no camera"))
             << "\n";
    }
    if (nodes.empty()) text << "no video node answers\n";
    doc["cameras"] = session.cameras().size();
    text << session.cameras().size() << " camera(s) identified\n";
    emit(options, doc, text.str());
    return problems ? kExitFailed : kExitSuccess;
}

}  // namespace

void add_query_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    set.add(
        app.add_subcommand(
            "list", "List every camera: index, node, chip, flash, VID:PID, bcdDevice, serial, USB location"),
        [&options] { return run_list(options); });
    set.add(app.add_subcommand("info", "Show the identity of one camera"),
            [&options] { return run_info(options); });
    auto* classify_cmd = app.add_subcommand("classify", "Classify firmware image files (no camera needed)");
    auto files = std::make_shared<std::vector<std::string>>();
    classify_cmd->add_option("images", *files, "Image files")->required();
    set.add(classify_cmd, [&options, files] { return run_classify(options, *files); });
    set.add(app.add_subcommand("check", "Check what stands between the user and the cameras"),
            [&options] { return run_check(options); });
}

}  // namespace zelkora_tool
