// SPDX-License-Identifier: LicenseRef-zelkora
// Building the world's cameras and foreign nodes: their nodes, capture devices, udev devices and media
// graphs.
#include "driver/World.h"

#include <stdexcept>

#include <linux/uvcvideo.h>

#include "driver/Camera_Media.h"
#include "driver/Media_Device.h"
#include "driver/V4l2_Capture.h"
#include "model/Usb_Descriptors.h"

namespace vcam {

// Works in three steps: settle the paths, claim and fill the nodes, then let attach_camera build
// the devices and mark the nodes present. Until that last step open_node answers ENOENT for them.
// The camera's index is its position in cameras_, and the nodes refer to their camera by that
// number.
Camera_Model& World::add_camera(nlohmann::json config) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int index = static_cast<int>(cameras_.size());
    std::string path = config.contains("node") ? config["node"].get<std::string>()
                                               : nodes_.free_video_path(0, reserved_paths);
    // Runs before anything is claimed, so a path that is refused by an exception leaves no
    // half-made camera behind.
    take_path(path);
    auto model = std::make_unique<Camera_Model>(index, config);
    Usb_Identity& usb = model->usb;
    read_usb_identity(usb, config);
    const nlohmann::json usb_config = config.value("usb", nlohmann::json::object());
    usb.busnum = usb_config.value("busnum", usb.busnum);
    // The default address is shifted by the index so that cameras with the same base address
    // differ: base 5 gives 7 for the camera at index 2. A configured devnum is taken as it stands.
    // The default port counts from 1, so index 0 gets "1".
    usb.devnum = usb_config.value("devnum", usb.devnum + index);
    usb.port = usb_config.value("port", std::to_string(index + 1));
    install_features(*model);
    model->on_restart = [this](Camera_Model& m) { unplug(m.index()); };

    Video_Node& n = nodes_.claim(path);
    n.kind = Node_Kind::Camera;
    n.camera = index;
    n.card = config.value("card", usb.product);
    n.bus_info = config.value("bus_info", "usb-0000:00:14.0-" + usb.port);
    n.usb_parent = config.value("usb_parent", true);
    if (metadata_nodes) {
        // uvcvideo registers the metadata node right after the capture node: the next free number.
        const bool named = config.contains("metadata_node");
        // The search starts one past the capture node: for video0 it begins at 1 and takes the
        // first number neither used nor reserved.
        std::string meta_path = named ? config["metadata_node"].get<std::string>()
                                      : nodes_.free_video_path(node_number(path) + 1, reserved_paths);
        take_path(meta_path);
        Video_Node& meta = nodes_.claim(meta_path);
        // Only a node marked here can be moved by a later take_path; a metadata node named in the
        // configuration keeps its path and makes the other claim fail.
        meta.numbered_by_default = !named;
        meta.kind = Node_Kind::Metadata;
        meta.camera = index;
        meta.card = n.card;
        meta.bus_info = n.bus_info;
        meta.usb_parent = n.usb_parent;
    }
    // Without a USB parent there is no media node, and install_media then returns at once.
    if (n.usb_parent) {
        // uvcvideo registers a media controller device for every camera, a child of its USB interface.
        Video_Node& media = nodes_.claim(nodes_.free_media_path());
        media.kind = Node_Kind::Media;
        media.camera = index;
        media.card = n.card;
        media.bus_info = n.bus_info;
    }
    Camera_Model& ref = *model;
    // The model must be in the list before attach_camera, which looks it up by index. The
    // reference was taken first because the move leaves `model` empty.
    cameras_.push_back(std::move(model));
    attach_camera(index);
    return ref;
}

// Makes `path` free to claim or throws. With a camera at video0 and its default metadata node at
// video1, taking video1 moves the metadata node to video2, or to the next number that is free and
// not reserved. The metadata node of an unplugged camera is not moved: its path counts as taken.
void World::take_path(const std::string& path) {
    Video_Node* found = nodes_.find(path);
    if (found == nullptr) return;
    Video_Node& held = *found;
    // A metadata node numbered by default gives way to a node named explicitly (a test or
    // scenario that places its cameras itself) and takes the next free number instead.
    if (held.kind != Node_Kind::Metadata || !held.numbered_by_default || !held.present)
        throw std::invalid_argument("node " + path + " is already taken");
    const int camera = held.camera;
    Video_Node& n = *node_of_camera(camera);
    // A USB camera's two nodes hang under one device, so one removal covers both. Plain nodes are
    // registered separately and need one removal each.
    udev().remove(n.usb_syspath.empty() ? n.video_syspath : n.usb_syspath);
    if (n.usb_syspath.empty()) udev().remove(held.video_syspath);
    std::unique_ptr<Video_Node> moved = nodes_.take(path);
    // The next free number after the capture node's, but never the one being taken.
    moved->path = nodes_.free_video_path(node_number(n.path) + 1, reserved_paths, path);
    nodes_.put(std::move(moved));
    // Registers both nodes again, since the removal above took the capture node's device away too.
    // The moved node already has its new path, which is what gets registered.
    add_camera_devices(camera);
    install_media(camera);  // its graph names the metadata node's new number
}

// A camera's nodes come and go together, children of one USB interface.
void World::attach_camera(int camera) {
    // Serves a new camera and one that replugs alike, so it relies on the nodes being claimed and
    // the model being in cameras_.
    Camera_Model& model = *cameras_.at(camera);
    Video_Node& n = *node_of_camera(camera);
    Video_Node* meta = metadata_node_of_camera(camera);
    nlohmann::json capture_config = capture_defaults;
    // The camera's own "capture" keys win over the defaults: defaults {a:1, b:2} with {b:3} give
    // {a:1, b:3}.
    if (model.config().contains("capture")) capture_config.update(model.config()["capture"]);
    install_capture(n, capture_config, static_cast<int>(V4l2_Capture::Role::Video));
    n.capture->attach_model(&model);
    if (meta) {
        install_capture(*meta, capture_config, static_cast<int>(V4l2_Capture::Role::Metadata));
        // Both devices are new at this point. The capture device gets a plain pointer to the
        // metadata device, so the two have to be replaced together, as here.
        meta->capture->share_priorities(*n.capture);
        n.capture->feed_metadata(meta->capture.get());
    }
    // The devices come before the media graph because install_media registers under the USB
    // syspath set here.
    add_camera_devices(camera);
    install_media(camera);
}

void World::install_media(int camera) {
    Video_Node* media = media_node_of_camera(camera);
    if (media == nullptr) return;
    const Video_Node& n = *node_of_camera(camera);
    media->media = std::make_unique<Media_Device>(
        describe_camera_media(*cameras_.at(camera), n, metadata_node_of_camera(camera)));
    if (!n.usb_syspath.empty()) media->video_syspath = udev().add_usb_media(n.usb_syspath, media->path);
    media->present = true;
}

void World::install_capture(Video_Node& node, const nlohmann::json& config, int role) {
    // A device replaced while a call still waits in it is kept until no call waits anywhere.
    if (waiting_calls() == 0) retired_.clear();
    // With no call waiting, the old device is simply destroyed by the assignment that follows.
    if (node.capture && waiting_calls() > 0) retired_.push_back(std::move(node.capture));
    node.capture = std::make_unique<V4l2_Capture>(config, static_cast<V4l2_Capture::Role>(role));
    node.capture->wait_unlocked = [this](uint64_t real_ns) { wait_unlocked(real_ns); };
    node.capture->stage_userptr(stage_userptr);
    // The callback keeps the node's address, so the node must outlive its capture device, which it
    // owns.
    Video_Node* at = &node;
    node.capture->xu_request = [this, at](uint8_t unit, uint8_t selector, uint8_t query, uint8_t* data,
                                          uint16_t size) {
        uvc_xu_control_query q{unit, selector, query, size, data};
        // Turns the -1 and errno convention into a plain error number, 0 meaning success.
        return node_xu_query(*at, &q) == 0 ? 0 : errno;
    };
}

void World::add_camera_devices(int camera) {
    Camera_Model& model = *cameras_.at(camera);
    Video_Node& n = *node_of_camera(camera);
    Video_Node* meta = metadata_node_of_camera(camera);
    if (n.usb_parent) {
        // One call registers both nodes; it returns the USB device's syspath and fills in the
        // nodes' own through the arguments.
        n.usb_syspath = udev().add_usb_video(
            model.usb, n.path, n.card, n.video_syspath, meta ? meta->path : std::string(),
            meta ? &meta->video_syspath : nullptr, usb::sysfs_descriptors(model));
    } else {
        n.video_syspath = udev().add_plain_video(n.path, n.card);
        if (meta) meta->video_syspath = udev().add_plain_video(meta->path, meta->card);
    }
    n.present = true;
    if (meta) meta->present = true;
}

void World::attach_foreign(Video_Node& node) {
    install_capture(node, capture_defaults, static_cast<int>(V4l2_Capture::Role::Video));
    if (node.usb_parent) {
        Usb_Identity usb;
        // The node itself is already counted: as the third node it gets port "93" and address 93,
        // as the twelfth "912" and 102.
        usb.port = "9" + std::to_string(nodes_.size());
        usb.devnum = 90 + static_cast<int>(nodes_.size());
        node.usb_syspath = udev().add_usb_video(usb, node.path, node.card, node.video_syspath);
    } else {
        node.video_syspath = udev().add_plain_video(node.path, node.card);
    }
    node.present = true;
}

Video_Node& World::add_foreign_node(const std::string& path, Node_Kind kind, bool usb_parent) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    take_path(path);
    Video_Node& n = nodes_.claim(path);
    n.kind = kind;
    n.card = "Foreign Video Device";
    n.driver = kind == Node_Kind::Querycap_Only ? "vivid" : "unknown";
    // Keeps what follows the last slash: /dev/video5 gives "platform:video5". A path without a
    // slash is used whole, since npos + 1 is 0.
    n.bus_info = "platform:" + path.substr(path.rfind('/') + 1);
    n.usb_parent = usb_parent;
    attach_foreign(n);
    return n;
}

}  // namespace vcam
