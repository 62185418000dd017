// The virtual camera system and the emulated uvcvideo driver's request rules.
#include "driver/World.h"

#include "model/Session_Files.h"

#include <algorithm>
#include <cxxabi.h>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/media.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include "driver/Media_Device.h"
#include "driver/V4l2_Capture.h"
#include "driver/User_Memory.h"
#include "model/Usb_Descriptors.h"
#include "scenario/Scenario.h"

namespace vcam {

namespace {

// The descriptor is ours; the raw system call keeps the interposer out of the way.
void raw_close(int fd) { syscall(SYS_close, fd); }

// N of /dev/videoN; 0 for a path of another form.
int node_number(const std::string& path) {
    const std::string prefix = "/dev/video";
    if (path.compare(0, prefix.size(), prefix) != 0) return 0;
    return atoi(path.c_str() + prefix.size());
}

}  // namespace

bool Open_File::nonblocking() const { return (flags & O_NONBLOCK) != 0; }

World& World::instance() {
    // Never destroyed: libc calls may still arrive from atexit handlers of other libraries.
    static World* world = new World();
    return *world;
}

Udev_Bed& World::udev() {
    if (!udev_) {
        udev_ = std::make_unique<Udev_Bed>();
        udev_pid_ = getpid();
        // Each program makes its own database directory: it must not outlive the program.
        atexit([] { World::instance().remove_process_files(); });
    }
    return *udev_;
}

void World::remove_process_files() {
    std::unique_ptr<Udev_Bed> bed;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        locks_.remove_own_directory();
        // A forked child leaves its parent's database alone.
        if (udev_pid_ == getpid()) bed = std::move(udev_);
    }
    // Outside the lock: umockdev's own thread may still call in while its testbed goes.
    bed.reset();
}

void World::reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Files the program still holds stay open but lead nowhere (ENODEV) until it closes them:
    // closing them here would let their numbers be reused behind the program's back.
    static Video_Node gone;
    gone.present = false;
    gone.kind = Node_Kind::No_Querycap;
    for (auto& [fd, file] : files_) {
        if (file->node != &gone && file->node->capture) file->node->capture->on_close(*file);
        file->node = &gone;
    }
    replug_at_.clear();
    wake_waiters();
    for (auto& [fd, file] : files_)  // woken by their streams' end; the devices go after them
        while (file->waiters > 0) wait_unlocked(UINT64_MAX);
    request_log_save.clear();
    nodes_.clear();
    retired_.clear();
    cameras_.clear();
    if (udev_) udev_->clear();
    log_.clear();
    faults_.clear();
    capture_defaults = nlohmann::json::object();
    metadata_nodes = true;
    reserved_paths.clear();
}

void World::load_scenario(const nlohmann::json& scenario) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    apply_scenario(*this, scenario);
}

bool World::load_scenario_file(const std::string& path, std::string* error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        apply_scenario(*this, read_scenario_file(path), path);
        return true;
    } catch (const Scenario_Error& e) {
        if (error) *error = e.what();
        return false;
    }
}

Camera_Model& World::add_camera(nlohmann::json config) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int index = static_cast<int>(cameras_.size());
    std::string path = config.contains("node") ? config["node"].get<std::string>() : free_node_path();
    take_path(path);
    auto model = std::make_unique<Camera_Model>(index, config);
    Usb_Identity& usb = model->usb;
    read_usb_identity(usb, config);
    const nlohmann::json usb_config = config.value("usb", nlohmann::json::object());
    usb.busnum = usb_config.value("busnum", usb.busnum);
    usb.devnum = usb_config.value("devnum", usb.devnum + index);
    usb.port = usb_config.value("port", std::to_string(index + 1));
    install_features(*model);
    model->on_restart = [this](Camera_Model& m) { unplug(m.index()); };

    Video_Node& n = claim_node(path);
    n.kind = Node_Kind::Camera;
    n.camera = index;
    n.card = config.value("card", usb.product);
    n.bus_info = config.value("bus_info", "usb-0000:00:14.0-" + usb.port);
    n.usb_parent = config.value("usb_parent", true);
    if (metadata_nodes) {
        // uvcvideo registers the metadata node right after the capture node: the next free number.
        const bool named = config.contains("metadata_node");
        std::string meta_path = named ? config["metadata_node"].get<std::string>() : free_node_path(node_number(path) + 1);
        take_path(meta_path);
        Video_Node& meta = claim_node(meta_path);
        meta.numbered_by_default = !named;
        meta.kind = Node_Kind::Metadata;
        meta.camera = index;
        meta.card = n.card;
        meta.bus_info = n.bus_info;
        meta.usb_parent = n.usb_parent;
    }
    if (n.usb_parent) {
        // uvcvideo registers a media controller device for every camera, a child of its USB interface.
        Video_Node& media = claim_node(free_media_path());
        media.kind = Node_Kind::Media;
        media.camera = index;
        media.card = n.card;
        media.bus_info = n.bus_info;
    }
    Camera_Model& ref = *model;
    cameras_.push_back(std::move(model));
    attach_camera(index);
    return ref;
}

Video_Node& World::claim_node(const std::string& path) {
    auto node = std::make_unique<Video_Node>();
    node->path = path;
    Video_Node& n = *node;
    nodes_[path] = std::move(node);
    return n;
}

std::string World::free_media_path() const {
    for (int number = 0;; ++number) {
        std::string path = "/dev/media" + std::to_string(number);
        if (nodes_.count(path) == 0) return path;
    }
}

std::string World::free_node_path(int from) const {
    for (int number = from;; ++number) {
        std::string path = "/dev/video" + std::to_string(number);
        if (nodes_.count(path) == 0 &&
            std::find(reserved_paths.begin(), reserved_paths.end(), path) == reserved_paths.end())
            return path;
    }
}

void World::take_path(const std::string& path) {
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return;
    Video_Node& held = *it->second;
    // A metadata node numbered by default gives way to a node named explicitly (a test or
    // scenario that places its cameras itself) and takes the next free number instead.
    if (held.kind != Node_Kind::Metadata || !held.numbered_by_default || !held.present)
        throw std::invalid_argument("node " + path + " is already taken");
    const int camera = held.camera;
    Video_Node& n = *node_of_camera(camera);
    udev().remove(n.usb_syspath.empty() ? n.video_syspath : n.usb_syspath);
    if (n.usb_syspath.empty()) udev().remove(held.video_syspath);
    std::unique_ptr<Video_Node> moved = std::move(it->second);
    nodes_.erase(it);
    moved->path.clear();
    const int after = node_number(n.path) + 1;
    std::string new_path = free_node_path(after);
    if (new_path == path) {  // the free number is the one being taken: the next one
        nodes_[path] = nullptr;
        new_path = free_node_path(after);
        nodes_.erase(path);
    }
    moved->path = new_path;
    nodes_[new_path] = std::move(moved);
    add_camera_devices(camera);
    install_media(camera);  // its graph names the metadata node's new number
}

// A camera's nodes come and go together, children of one USB interface.
void World::attach_camera(int camera) {
    Camera_Model& model = *cameras_.at(camera);
    Video_Node& n = *node_of_camera(camera);
    Video_Node* meta = metadata_node_of_camera(camera);
    nlohmann::json capture_config = capture_defaults;
    if (model.config().contains("capture")) capture_config.update(model.config()["capture"]);
    install_capture(n, capture_config, static_cast<int>(V4l2_Capture::Role::Video));
    n.capture->attach_model(&model);
    if (meta) {
        install_capture(*meta, capture_config, static_cast<int>(V4l2_Capture::Role::Metadata));
        meta->capture->share_priorities(*n.capture);
        n.capture->feed_metadata(meta->capture.get());
    }
    add_camera_devices(camera);
    install_media(camera);
}

void World::install_media(int camera) {
    Video_Node* media = media_node_of_camera(camera);
    if (media == nullptr) return;
    const Camera_Model& model = *cameras_.at(camera);
    const Video_Node& n = *node_of_camera(camera);
    const Video_Node* meta = metadata_node_of_camera(camera);
    Media_Description d;
    d.model = n.card;
    d.serial = model.usb.serial;
    d.bus_info = n.bus_info;
    d.hw_revision = static_cast<uint32_t>(strtoul(model.usb.bcd.c_str(), nullptr, 16));
    d.video_minor = static_cast<unsigned>(node_number(n.path));
    d.has_metadata = meta != nullptr;
    d.metadata_minor = meta ? static_cast<unsigned>(node_number(meta->path)) : 0;
    // The entities of the camera's control interface, as its descriptors chain them.
    d.chain = {{"Camera 1", MEDIA_ENT_F_CAM_SENSOR},
               {"Processing 2", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER},
               {"Extension 3", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER},
               {"Extension 4", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER}};
    media->media = std::make_unique<Media_Device>(d);
    if (!n.usb_syspath.empty()) media->video_syspath = udev().add_usb_media(n.usb_syspath, media->path);
    media->present = true;
}

void World::install_capture(Video_Node& node, const nlohmann::json& config, int role) {
    // A device replaced while a call still waits in it is kept until no call waits anywhere.
    if (waiting_calls() == 0) retired_.clear();
    if (node.capture && waiting_calls() > 0) retired_.push_back(std::move(node.capture));
    node.capture = std::make_unique<V4l2_Capture>(config, static_cast<V4l2_Capture::Role>(role));
    node.capture->wait_unlocked = [this](uint64_t real_ns) { wait_unlocked(real_ns); };
    node.capture->stage_userptr(stage_userptr);
    Video_Node* at = &node;
    node.capture->xu_request = [this, at](uint8_t unit, uint8_t selector, uint8_t query, uint8_t* data, uint16_t size) {
        uvc_xu_control_query q{unit, selector, query, size, data};
        return node_xu_query(*at, &q) == 0 ? 0 : errno;
    };
}

int World::waiting_calls() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::set<const Open_File*> files;  // duplicates share one file
    int calls = 0;
    for (auto& [fd, file] : files_)
        if (files.insert(file.get()).second) calls += file->waiters;
    return calls;
}

void World::wait_unlocked(uint64_t real_ns) {
    // Short real sleeps rather than a condition variable: a waiting client thread may be
    // cancelled (v4l2-compliance cancels its blocked dequeue thread), and the unwinding must
    // find the world locked again, as the guards of the caller expect, without passing a
    // noexcept frame.
    constexpr uint64_t kStep = 1000000;  // 1 ms
    const uint64_t seen = changes_.load();
    uint64_t waited = 0;
    mutex_.unlock();
    try {
        while (changes_.load() == seen && waited < real_ns) {
            const uint64_t step = std::min(kStep, real_ns - waited);
            Virtual_Clock::real_sleep(step);
            waited += step;
        }
    } catch (abi::__forced_unwind&) {
        mutex_.lock();
        throw;
    }
    mutex_.lock();
}

void World::add_camera_devices(int camera) {
    Camera_Model& model = *cameras_.at(camera);
    Video_Node& n = *node_of_camera(camera);
    Video_Node* meta = metadata_node_of_camera(camera);
    if (n.usb_parent) {
        n.usb_syspath = udev().add_usb_video(model.usb, n.path, n.card, n.video_syspath,
                                             meta ? meta->path : std::string(), meta ? &meta->video_syspath : nullptr,
                                             usb::sysfs_descriptors(model));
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
    Video_Node& n = claim_node(path);
    n.kind = kind;
    n.card = "Foreign Video Device";
    n.driver = kind == Node_Kind::Querycap_Only ? "vivid" : "unknown";
    n.bus_info = "platform:" + path.substr(path.rfind('/') + 1);
    n.usb_parent = usb_parent;
    attach_foreign(n);
    return n;
}

Video_Node* World::node(const std::string& path) {
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : it->second.get();
}

Video_Node* World::node_of_camera(int camera) {
    for (auto& [path, node] : nodes_)
        if (node->camera == camera && node->kind == Node_Kind::Camera) return node.get();
    return nullptr;
}

Video_Node* World::metadata_node_of_camera(int camera) {
    for (auto& [path, node] : nodes_)
        if (node->camera == camera && node->kind == Node_Kind::Metadata) return node.get();
    return nullptr;
}

Video_Node* World::media_node_of_camera(int camera) {
    for (auto& [path, node] : nodes_)
        if (node->camera == camera && node->kind == Node_Kind::Media) return node.get();
    return nullptr;
}

bool World::owns_path(const char* path) {
    if (path == nullptr || (strncmp(path, "/dev/video", 10) != 0 && strncmp(path, "/dev/media", 10) != 0))
        return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return nodes_.count(path) != 0;
}

bool World::owns_fd(int fd) {
    if (fd >= 0 && fd < kTrackedFds) return owned_[fd].load(std::memory_order_acquire);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return files_.count(fd) != 0;
}

void World::track(int fd, bool owned) {
    if (fd >= 0 && fd < kTrackedFds) owned_[fd].store(owned, std::memory_order_release);
}

int World::open_node(const char* path, int flags) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tick();
    Video_Node* n = node(path);
    Event e{Event_Kind::Open};
    e.path = path;
    e.camera = n ? n->camera : -1;
    if (n == nullptr || !n->present) {
        e.error = ENOENT;
    } else if (n->kind == Node_Kind::Unopenable) {
        e.error = EACCES;
    }
    if (e.error != 0) {
        log_.add(e);
        errno = e.error;
        return -1;
    }
    // The file behaves as the program asked: close-on-exec only when it said so.
    int tfd_flags = ((flags & O_CLOEXEC) ? TFD_CLOEXEC : 0) | ((flags & O_NONBLOCK) ? TFD_NONBLOCK : 0);
    int fd = timerfd_create(CLOCK_MONOTONIC, tfd_flags);
    if (fd < 0) return -1;
    auto file = std::make_shared<Open_File>();
    file->fd = fd;
    file->node = n;
    file->generation = n->generation;
    file->flags = flags;
    if (n->capture) n->capture->on_open(*file);
    files_[fd] = file;
    track(fd, true);
    log_.add(e);
    return fd;
}

int World::close_fd(int fd) { return release_fd(fd, true); }

void World::forget_fd(int fd) { release_fd(fd, false); }

int World::release_fd(int fd, bool close_descriptor) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end()) {
        errno = EBADF;
        return -1;
    }
    std::shared_ptr<Open_File> file = it->second;
    files_.erase(it);
    track(fd, false);
    if (close_descriptor) raw_close(fd);
    // Another descriptor may still hold the open file (a call in progress holds it too, but
    // that is no descriptor): then it carries the readiness from now on.
    int other_fd = -1;
    for (auto& [other, held] : files_)
        if (held == file) other_fd = other;
    if (other_fd >= 0) {
        if (file->fd == fd) file->fd = other_fd;
        return 0;
    }
    locks_.release(*file);
    Event e{Event_Kind::Close};
    e.camera = file->node->camera;
    log_.add(e);
    if (file->node->capture && file->generation == file->node->generation) file->node->capture->on_close(*file);
    // A call of this file waiting in the driver (another thread's blocking dequeue) has been
    // woken by the stream's end; the file goes once it has left.
    wake_waiters();
    while (file->waiters > 0) wait_unlocked(UINT64_MAX);
    return 0;
}

int World::flock_fd(int fd, int operation) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end()) {
        errno = EBADF;
        return -1;
    }
    std::shared_ptr<Open_File> file = it->second;
    int lock_fd = locks_.descriptor(*file);
    if (lock_fd < 0) return -1;
    // A blocking request may wait for another process: the world goes on meanwhile.
    lock.unlock();
    const int result = static_cast<int>(syscall(SYS_flock, lock_fd, operation));
    // A file that holds no lock keeps no lock file open: the program sees only its own descriptors.
    if (result == 0 && (operation & LOCK_UN) != 0) {
        lock.lock();
        locks_.release(*file);
    }
    return result;
}

int World::lockf_fd(int fd, int command, int64_t length) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end()) {
        errno = EBADF;
        return -1;
    }
    std::shared_ptr<Open_File> file = it->second;
    const int lock_fd = locks_.descriptor(*file);
    if (lock_fd < 0) return -1;
    // Locks of the open file's own lock file description: they conflict across the session's
    // processes on the node, not with another session's node of the same name, nor with flock.
    struct flock region {};
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = static_cast<off_t>(length);
    switch (command) {
        case F_LOCK:
        case F_TLOCK: region.l_type = F_WRLCK; break;
        case F_ULOCK: region.l_type = F_UNLCK; break;
        case F_TEST: {
            region.l_type = F_WRLCK;
            if (fcntl(lock_fd, F_OFD_GETLK, &region) < 0) return -1;
            if (region.l_type == F_UNLCK) return 0;
            errno = EACCES;
            return -1;
        }
        default: errno = EINVAL; return -1;
    }
    // A blocking request may wait for another process: the world goes on meanwhile.
    lock.unlock();
    return fcntl(lock_fd, command == F_LOCK ? F_OFD_SETLKW : F_OFD_SETLK, &region);
}

void World::duplicate_fd(int fd, int copy) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end() || copy < 0 || copy == fd) return;
    std::shared_ptr<Open_File> file = it->second;
    if (files_.count(copy)) release_fd(copy, false);
    files_[copy] = file;
    track(copy, true);
}

ssize_t World::transfer_fd(int fd, bool write) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    int mode = it == files_.end() ? -1 : it->second->flags & O_ACCMODE;
    // The file's access mode is checked first, as the kernel does; then the driver has no
    // handler for either direction.
    if (mode < 0 || (write && mode == O_RDONLY) || (!write && mode == O_WRONLY))
        errno = EBADF;
    else
        errno = EINVAL;
    return -1;
}

namespace {

// The node's number in its name: /dev/video3 is video4linux minor 3.
unsigned node_minor(const std::string& path) {
    unsigned minor = 0;
    for (char c : path.substr(path.rfind('/') + 1))
        if (c >= '0' && c <= '9') minor = minor * 10 + static_cast<unsigned>(c - '0');
    return minor;
}

void fill_node_stat(const Video_Node& node, struct stat* st) {
    constexpr unsigned kVideo4LinuxMajor = 81;
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(node.kind == Node_Kind::Media ? kMediaMajor : kVideo4LinuxMajor, node_minor(node.path));
    st->st_size = 0;
    st->st_blocks = 0;
}

}  // namespace

bool World::stat_path(const char* path, struct stat* st) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tick();
    Video_Node* n = node(path);
    if (n == nullptr || !n->present) return false;
    fill_node_stat(*n, st);
    return true;
}

bool World::stat_fd(int fd, struct stat* st) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end()) return false;
    fill_node_stat(*it->second->node, st);
    return true;
}

int World::querycap(Open_File& file, void* arg) {
    Video_Node& n = *file.node;
    if (n.kind == Node_Kind::No_Querycap) {
        errno = ENOTTY;
        return -1;
    }
    if (!user_memory_ok(arg, sizeof(v4l2_capability), true)) {
        errno = EFAULT;
        return -1;
    }
    auto* cap = static_cast<v4l2_capability*>(arg);
    memset(cap, 0, sizeof(*cap));
    snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "%s", n.driver.c_str());
    snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", n.card.c_str());
    snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info), "%s", n.bus_info.c_str());
    cap->version = (6u << 16) | (1u << 8) | 0u;
    // Both nodes of a camera report the whole camera in `capabilities` (its chain can capture
    // video and metadata) and their own node in `device_caps`.
    const bool has_metadata = n.camera >= 0 && metadata_node_of_camera(n.camera) != nullptr;
    const uint32_t camera_caps = V4L2_CAP_VIDEO_CAPTURE | (has_metadata ? V4L2_CAP_META_CAPTURE : 0);
    if (n.kind == Node_Kind::Metadata)
        cap->device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    else
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    cap->capabilities = cap->device_caps | camera_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int World::xu_query(Open_File& file, uvc_xu_control_query* q) {
    if (!user_memory_ok(q, sizeof(*q), false)) {
        errno = EFAULT;
        return -1;
    }
    return node_xu_query(*file.node, q);
}

// One extension-unit request on the camera's bus: the program's, or one the driver makes for
// a control mapped onto an extension unit.
int World::node_xu_query(Video_Node& n, uvc_xu_control_query* q) {
    Event e{Event_Kind::Xu_Query};
    e.camera = n.camera;
    e.unit = q->unit;
    e.selector = q->selector;
    e.query = q->query;
    e.size = q->size;
    auto finish = [&](int error) {
        e.error = error;
        log_.add(e);
        if (error == 0) return 0;
        errno = error;
        return -1;
    };
    if (n.kind != Node_Kind::Camera) return finish(n.kind == Node_Kind::No_Querycap ? ENOTTY : ENOENT);
    Camera_Model& m = *cameras_.at(n.camera);
    // The driver's rules: an unknown unit or control is ENOENT, a size that does not match
    // the query's length ENOBUFS, a bad buffer EFAULT, an unsupported request EBADRQC.
    if (!m.has_unit(q->unit)) return finish(ENOENT);
    Xu_Control* c = m.control(q->unit, q->selector);
    if (c == nullptr) return finish(ENOENT);
    uint16_t size = 0;
    switch (q->query) {
        case UVC_GET_LEN: size = 2; break;
        case UVC_GET_INFO: size = 1; break;
        case UVC_GET_CUR: case UVC_SET_CUR: case UVC_GET_MIN: case UVC_GET_MAX: case UVC_GET_RES:
        case UVC_GET_DEF: size = c->length; break;
        default: return finish(EINVAL);
    }
    if (size != q->size) return finish(ENOBUFS);
    if (q->query == UVC_SET_CUR && !c->set) return finish(EBADRQC);
    if (q->query == UVC_GET_CUR && !c->get) return finish(EBADRQC);
    if (!user_memory_ok(q->data, size, q->query != UVC_SET_CUR)) return finish(EFAULT);
    if (q->query == UVC_SET_CUR) e.data.assign(q->data, q->data + size);
    // The USB transfer: this is where a camera can fail (injected faults).
    if (int error = faults_.check(n.camera, q->unit, q->selector, q->query)) return finish(error);
    int error = 0;
    switch (q->query) {
        case UVC_GET_LEN: q->data[0] = c->length & 0xFF; q->data[1] = c->length >> 8; break;
        case UVC_GET_INFO: q->data[0] = (c->get ? UVC_CONTROL_CAP_GET : 0) | (c->set ? UVC_CONTROL_CAP_SET : 0); break;
        case UVC_GET_CUR: error = c->get(q->data, size); break;
        case UVC_SET_CUR: error = c->set(q->data, size); break;
        default: memset(q->data, 0, size); break;
    }
    if (q->query != UVC_SET_CUR && error == 0) e.data.assign(q->data, q->data + size);
    return finish(error);
}

int World::ioctl_fd(int fd, unsigned long request, void* arg, const Caller_Context& caller) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    tick();
    auto it = files_.find(fd);
    if (it == files_.end()) {
        errno = EBADF;
        return -1;
    }
    // Held for the call: a blocking dequeue may outlive the descriptor it came through.
    const std::shared_ptr<Open_File> held = it->second;
    Open_File& file = *held;
    if (!file.node->present || file.generation != file.node->generation) {
        errno = ENODEV;
        return -1;
    }
    // The metadata node has no extension-unit query: the driver refuses it (ENOTTY) as any
    // ioctl the node does not know, and nothing reaches the camera.
    if (file.node->kind == Node_Kind::Media) return file.node->media->ioctl(request, arg, caller);
    if (request == UVCIOC_CTRL_QUERY && file.node->kind != Node_Kind::Metadata)
        return xu_query(file, static_cast<uvc_xu_control_query*>(arg));
    if (request == VIDIOC_QUERYCAP) return querycap(file, arg);
    if (file.node->kind == Node_Kind::No_Querycap) {
        errno = ENOTTY;
        return -1;
    }
    Event e{Event_Kind::V4l2_Ioctl};
    e.camera = file.node->camera;
    e.request = request;
    int result = file.node->capture->ioctl(file, request, arg, caller);
    e.error = result < 0 ? errno : 0;
    log_.add(e);
    wake_waiters();
    if (result < 0) errno = e.error;
    return result;
}

void* World::mmap_fd(void* addr, size_t length, int prot, int flags, int fd, long offset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end()) {
        errno = EBADF;
        return MAP_FAILED;
    }
    Open_File& file = *it->second;
    if (!file.node->present || file.generation != file.node->generation) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if (!file.node->capture) {  // the media node maps nothing
        errno = ENODEV;
        return MAP_FAILED;
    }
    Event e{Event_Kind::Mmap};
    e.camera = file.node->camera;
    e.size = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    void* result = file.node->capture->mmap(file, addr, length, prot, flags, offset);
    e.error = result == MAP_FAILED ? errno : 0;
    log_.add(e);
    if (result == MAP_FAILED) errno = e.error;
    return result;
}

int World::buffer_memory_fd(int fd, long offset) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end() || !it->second->node->capture) return -1;
    const int memory = it->second->node->capture->buffer_memory_fd(static_cast<off_t>(offset));
    return memory < 0 ? -1 : fcntl(memory, F_DUPFD_CLOEXEC, 0);
}

int World::userptr_staging_fd(int fd, uint32_t index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    if (it == files_.end() || !it->second->node->capture) return -1;
    const int memory = it->second->node->capture->staging_memory_fd(index);
    return memory < 0 ? -1 : fcntl(memory, F_DUPFD_CLOEXEC, 0);
}

int World::event_signal_fd(int fd) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = files_.find(fd);
    return it == files_.end() ? -1 : it->second->events.signal_fd();
}

std::string World::udev_root() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return udev().root_dir();
}

void World::note_munmap(void*, size_t) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (cameras_.empty() && nodes_.empty()) return;
    log_.add(Event{Event_Kind::Munmap});
}

void World::pause(uint64_t ns) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Event e{Event_Kind::Pause};
    e.pause_ns = ns;
    log_.add(e);
    clock().pause(ns);
    tick();
    for (auto& [path, node] : nodes_)  // frames that became due make their nodes readable
        if (node->capture && node->present) node->capture->on_time();
    wake_waiters();
}

void World::unplug(int camera) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Video_Node* n = node_of_camera(camera);
    if (n == nullptr || !n->present) return;
    Video_Node* meta = metadata_node_of_camera(camera);
    Video_Node* media = media_node_of_camera(camera);
    if (media) {  // removed from udev with its USB device
        media->present = false;
        ++media->generation;
        media->video_syspath.clear();
    }
    for (Video_Node* gone : {n, meta}) {
        if (gone == nullptr) continue;
        gone->present = false;
        ++gone->generation;
        if (gone->capture) gone->capture->disconnect();
    }
    wake_waiters();
    if (n->usb_syspath.empty()) {
        udev().remove(n->video_syspath);
        if (meta) udev().remove(meta->video_syspath);
    } else {
        udev().remove(n->usb_syspath);  // the metadata node goes with its USB device
    }
    for (Video_Node* gone : {n, meta}) {
        if (gone == nullptr) continue;
        gone->usb_syspath.clear();
        gone->video_syspath.clear();
    }
    Event e{Event_Kind::Unplug};
    e.camera = camera;
    log_.add(e);
    Camera_Model& m = *cameras_.at(camera);
    if (!m.never_returns) {
        replug_at_[camera] = clock().now_ns() + m.restart_delay_ns;
        schedule_replug();
    }
}

void World::schedule_replug() {
    if (clock().is_virtual()) return;  // virtual time moves only with the program's calls
    if (replug_thread_pid_ != getpid()) {
        replug_thread_pid_ = getpid();
        std::thread([this] { replug_loop(); }).detach();
    }
    replug_wake_.notify_all();
}

void World::replug_loop() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    for (;;) {
        if (replug_at_.empty() || clock().is_virtual()) {
            replug_wake_.wait(lock);
            continue;
        }
        uint64_t next = UINT64_MAX;
        for (auto& [camera, at] : replug_at_) next = std::min(next, at);
        uint64_t now = clock().now_ns();
        if (now >= next)
            tick();
        else
            replug_wake_.wait_for(lock, std::chrono::nanoseconds(next - now));
    }
}

void World::replug(int camera) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    replug_at_.erase(camera);
    Video_Node* n = node_of_camera(camera);
    if (n == nullptr || n->present) return;
    Camera_Model& m = *cameras_.at(camera);
    // A new USB device at the same location: the bus's next free address, 2 again after 127
    // (1 is the root hub's), as usbcore hands them out.
    auto taken = [&](int devnum) {
        for (size_t other = 0; other < cameras_.size(); ++other) {
            if (static_cast<int>(other) == camera) continue;
            const Video_Node* on = node_of_camera(static_cast<int>(other));
            const Usb_Identity& usb = cameras_[other]->usb;
            if (on && on->present && usb.busnum == m.usb.busnum && usb.devnum == devnum) return true;
        }
        return false;
    };
    int next = m.usb.devnum;
    for (int tries = 0; tries < 126; ++tries) {
        next = next >= 127 ? 2 : next + 1;
        if (!taken(next)) break;
    }
    m.usb.devnum = next;
    m.boot();
    attach_camera(camera);
    Event e{Event_Kind::Replug};
    e.camera = camera;
    log_.add(e);
}

void World::tick() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (replug_at_.empty()) return;
    uint64_t now = clock().now_ns();
    std::vector<int> due;
    for (auto& [camera, at] : replug_at_)
        if (now >= at) due.push_back(camera);
    for (int camera : due) replug(camera);
}

bool World::save_flash_images(std::vector<std::string>* failures) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool saved = true;
    auto failed = [&](const std::string& key, const std::string& path, const std::string& reason) {
        saved = false;
        if (failures) failures->push_back(key + ": cannot write " + path + ": " + reason);
    };
    for (size_t i = 0; i < cameras_.size(); ++i) {
        Camera_Model& m = *cameras_[i];
        std::string reason;
        if (m.flash && m.config().contains("flash_save")) {
            const std::string path = m.config()["flash_save"].get<std::string>();
            if (!m.flash->save_file(path, &reason))
                failed("cameras[" + std::to_string(i) + "].flash_save", path, reason);
        }
        // What a test of a whole program needs to see of the camera as the program left it.
        if (m.config().contains("state_save")) {
            const std::string path = m.config()["state_save"].get<std::string>();
            const Video_Node* n = node_of_camera(m.index());
            nlohmann::json state = {{"on_usb", n != nullptr && n->present},
                                    {"rom_loader", m.in_rom_loader},
                                    {"restarts", m.restarts},
                                    {"product", m.usb.product},
                                    {"devnum", m.usb.devnum}};
            if (!replace_file(path, state.dump() + '\n', reason))
                failed("cameras[" + std::to_string(i) + "].state_save", path, reason);
        }
    }
    if (request_log_save.empty()) return saved;
    std::string text;
    for (const Event& e : log_.events()) {
        if (e.kind != Event_Kind::Xu_Query) continue;
        nlohmann::json line = {{"camera", e.camera}, {"unit", e.unit},   {"selector", e.selector},
                               {"query", e.query},   {"size", e.size},   {"data", e.data},
                               {"errno", e.error},   {"time_ns", e.time_ns}};
        text += line.dump() + '\n';
    }
    std::string reason;
    if (!replace_file(request_log_save, text, reason)) failed("request_log_save", request_log_save, reason);
    return saved;
}

}  // namespace vcam
