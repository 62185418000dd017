// SPDX-License-Identifier: LicenseRef-zelkora
// The cameras the maintenance API counts, the user's selection among them, and the write lock
// held for a whole job.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Options.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Device_Point_Handle.h"

namespace zelkora_tool {

struct Camera {
    int index = -1;
    zelkora::Device_Point_Handle point;
    info_camera_os info{};
    info_camera_String strings{};
    std::string chip;        // "" for a camera no chip class took
    std::string flash_type;  // command-set type
    bool busy = false;       // another writer held it at the count: nothing is known or sent

    pDevice_Point get() const { return point.get(); }
    std::string node() const { return info.device; }
    std::string location() const { return info.location; }
    std::string serial() const { return strings.iSerialNumber; }
    // How messages name the camera: node and chip.
    std::string name() const;
    // The identity for listings; with_flash_part asks the camera for its flash part.
    nlohmann::json identity(bool with_flash_part) const;
};

// Counts on creation (as recount with `only_location`), drops the registry on destruction.
class Session {
public:
    explicit Session(const std::string& only_location = std::string());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Counts again. With a USB location it is a search for that one camera: the others this
    // process has not identified yet are neither asked nor waited for, and count as busy.
    void recount(const std::string& only_location = std::string());
    std::vector<Camera>& cameras() { return cameras_; }
    // The cameras the options select: --all, each -d, or the only camera. An index is the
    // camera's place in the count (node order), which a busy camera keeps. Throws a no-camera
    // error for no camera, no match or (unless `several` is allowed) several, and the busy
    // error when a camera selected is busy.
    std::vector<Camera*> select(const Options& options, bool several = false);
    Camera& select_one(const Options& options) { return *select(options, false).front(); }
    // The camera at a USB location, after a restart: null when it is not (yet) back or busy.
    Camera* find_location(const std::string& location);
    // Nodes of the cameras another process held as a writer at the count: busy now.
    const std::vector<std::string>& busy_nodes() const { return busy_nodes_; }

private:
    void throw_if_busy(const Camera& camera) const;

    std::vector<Camera> cameras_;
    std::vector<std::string> busy_nodes_;
};

// Throws for a failed status: the busy error when another writer held the camera throughout the
// library's own wait, else the failure with the status.
void check_status(int32_t status, const Camera& camera, const std::string& operation);

// The camera's write lock for a whole job; a second writer gets the busy error. A job that
// only reads (`read_only`) takes turns with other readers instead.
class Write_Lock {
public:
    Write_Lock(const Camera& camera, const std::string& operation, bool read_only = false);
    ~Write_Lock();
    Write_Lock(const Write_Lock&) = delete;
    Write_Lock& operator=(const Write_Lock&) = delete;
    // The job's writes are done: the lock goes before the camera's device point does.
    void release();

private:
    pDevice_Point point_;
};

}  // namespace zelkora_tool
