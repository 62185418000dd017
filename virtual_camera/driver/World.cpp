// SPDX-License-Identifier: LicenseRef-zelkora
// The virtual camera system: its one instance, its lifetime in the process, and the whole-world queries.
#include "driver/World.h"

#include <cstring>

#include <unistd.h>

#include "driver/Media_Device.h"
#include "driver/Session_Saving.h"
#include "driver/V4l2_Capture.h"

namespace vcam {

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
    for (auto& [fd, file] : files_.all()) {
        if (file->node != &gone && file->node->capture) file->node->capture->on_close(*file);
        file->node = &gone;
    }
    replugs_.clear();
    wake_waiters();
    for (auto& [fd, file] : files_.all())  // woken by their streams' end; the devices go after them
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

bool World::owns_path(const char* path) {
    if (path == nullptr || (strncmp(path, "/dev/video", 10) != 0 && strncmp(path, "/dev/media", 10) != 0))
        return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return nodes_.contains(path);
}

bool World::owns_fd(int fd) {
    if (Descriptor_Table::trackable(fd)) return files_.tracked(fd);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return files_.contains(fd);
}

int World::waiting_calls() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return files_.waiting_calls();
}

std::string World::udev_root() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return udev().root_dir();
}

bool World::save_flash_images(std::vector<std::string>* failures) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto on_usb = [this](int camera) {
        const Video_Node* n = node_of_camera(camera);
        return n != nullptr && n->present;
    };
    return save_session_files(cameras_, on_usb, log_, request_log_save, failures);
}

}  // namespace vcam
