// SPDX-License-Identifier: LicenseRef-zelkora
// The cameras the maintenance API counts, the user's selection among them, and the write lock.
#include "Camera_Session.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Exit_Codes.h"
#include "camera_api/Camera_Lock.h"
#include "camera_api/Camera_Queries.h"

namespace zelkora_tool {

namespace {

// A job waits this long for another writer of the same camera before giving up.
constexpr uint32_t kLockWaitMs = 200;

// The mask keeps the text at four digits, so it fits the buffer.
std::string hex4(unsigned value) {
    char text[8];
    snprintf(text, sizeof(text), "%04x", value & 0xFFFF);
    return text;
}

// The library reads bcdDevice's hexadecimal digits as a decimal number ("0100" gives 100).
std::string bcd_text(unsigned value) {
    // Padding restores the leading zero lost in the number: 102 becomes "0102".
    char text[16];
    snprintf(text, sizeof(text), "%04u", value);
    return text;
}

// At most five digits pass, so std::stoi on an accepted text can neither fail nor overflow.
bool is_index(const std::string& text) {
    return !text.empty() && text.size() < 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string Camera::name() const { return node() + (chip.empty() ? "" : " (" + chip + ")"); }

nlohmann::json Camera::identity(bool with_flash_part) const {
    nlohmann::json j = {
        {"index", index},
        {"node", node()},
        {"chip", chip},
        {"flash_type", flash_type},
        {"vid", hex4(info.vid)},
        {"pid", hex4(info.pid)},
        {"bcd_device", bcd_text(info.bcdDevice)},
        {"manufacturer", strings.iManufacturer},
        {"product", strings.iProduct},
        {"serial", serial()},
        {"usb_location", location()},
        {"busnum", info.busnum},
        {"devnum", info.devnum},
    };
    // A failed query gives an empty flash_part; without the flag the key is absent.
    if (with_flash_part) {
        char part[64] = "";
        j["flash_part"] = Camera_Get_Flash_Part_Name(get(), part, sizeof(part)) == 0 ? part : "";
    }
    return j;
}

Session::Session(const std::string& only_location) { recount(only_location); }

Session::~Session() {
    // The device points go before the registry is dropped. Left to the member's own destruction,
    // they would be released after Camera_UnInit.
    cameras_.clear();
    Camera_UnInit();
}

void Session::recount(const std::string& only_location) {
    cameras_.clear();
    busy_nodes_.clear();
    int count = 0;
    Camera_Count_At(only_location.empty() ? nullptr : only_location.c_str(), &count);
    for (int i = 0; i < count; ++i) {
        Camera c;
        c.index = i;
        c.point.reset(Camera_Device_Point_Init(i));
        if (!c.point) continue;
        Camera_Get_information_Api(c.get(), &c.info);
        Camera_Get_Info_String_Api(c.get(), &c.strings);
        // Held by another writer at the count: it keeps its index, and nothing is sent to it.
        c.busy = Camera_Is_Busy(c.get()) == 1;
        if (c.busy) busy_nodes_.push_back(c.node());
        char text[64] = "";
        if (!c.busy && Camera_Get_Chip_Name(c.get(), text, sizeof(text)) == 0) c.chip = text;
        if (!c.busy && Camera_Get_Flash_Type_Name(c.get(), text, sizeof(text)) == 0) c.flash_type = text;
        cameras_.push_back(std::move(c));
    }
}

void Session::throw_if_busy(const Camera& camera) const {
    if (camera.busy) throw Tool_Error(kExitBusy, camera.node() + ": camera busy (another writer holds it)");
}

std::vector<Camera*> Session::select(const Options& options, bool several) {
    if (cameras_.empty()) throw Tool_Error(kExitNoCamera, "no camera found");
    std::vector<Camera*> chosen;
    auto add = [&](Camera* c) {
        for (Camera* known : chosen)
            if (known == c) return;
        chosen.push_back(c);
    };
    if (options.all) {
        for (Camera& c : cameras_) add(&c);
    } else if (options.devices.empty()) {
        if (cameras_.size() > 1)
            throw Tool_Error(kExitNoCamera,
                             std::to_string(cameras_.size()) +
                                 " cameras found: choose one with --device (node, index, serial or "
                                 "USB location)");
        add(&cameras_.front());
    } else {
        for (const std::string& wanted : options.devices) {
            // A link to a node (/dev/v4l/by-id/..., by-path/...) names the node it leads to.
            std::string node = wanted;
            if (wanted.rfind("/dev/", 0) == 0) {
                std::unique_ptr<char, decltype(&free)> real(realpath(wanted.c_str(), nullptr), free);
                if (real) node = real.get();
            }
            std::vector<Camera*> matches;
            for (Camera& c : cameras_) {
                bool match = c.node() == wanted || c.node() == node || c.location() == wanted ||
                             (!c.serial().empty() && c.serial() == wanted) ||
                             (is_index(wanted) && std::stoi(wanted) == c.index);
                if (match) matches.push_back(&c);
            }
            if (matches.empty()) throw Tool_Error(kExitNoCamera, "no camera matches \"" + wanted + "\"");
            if (matches.size() > 1) {
                std::string names;
                for (Camera* c : matches) names += (names.empty() ? "" : ", ") + c->node();
                throw Tool_Error(kExitNoCamera, "\"" + wanted + "\" matches several cameras: " + names);
            }
            add(matches.front());
        }
    }
    // The camera meant is busy: refused, never another one in its place. All means all: a busy
    // camera left out would go unnoticed.
    for (Camera* c : chosen) throw_if_busy(*c);
    if (!several && chosen.size() > 1)
        throw Tool_Error(kExitNoCamera, "this command works on one camera; " + std::to_string(chosen.size()) +
                                            " are selected");
    return chosen;
}

Camera* Session::find_location(const std::string& location) {
    for (Camera& c : cameras_)
        if (c.location() == location && !c.busy) return &c;
    return nullptr;
}

namespace {

Tool_Error busy(const Camera& camera, const std::string& operation) {
    return Tool_Error(kExitBusy,
                      camera.name() + ": " + operation + ": camera busy (another writer holds it)");
}

}  // namespace

void check_status(int32_t status, const Camera& camera, const std::string& operation) {
    // Busy is tested first because it is a nonzero status too, but has its own exit code.
    if (status == CAMERA_STATUS_BUSY) throw busy(camera, operation);
    if (status != 0)
        throw Tool_Error(kExitFailed,
                         camera.name() + ": " + operation + ": failed with status " + std::to_string(status));
}

Write_Lock::Write_Lock(const Camera& camera, const std::string& operation, bool read_only)
    : point_(camera.get()) {
    int32_t status = read_only ? Camera_Read_Lock(point_, kLockWaitMs) : Camera_Lock(point_, kLockWaitMs);
    if (status == CAMERA_STATUS_BUSY) throw busy(camera, operation);
    if (status != 0)
        throw Tool_Error(kExitFailed, camera.name() + ": " + operation + ": cannot lock the camera");
}

void Write_Lock::release() {
    if (point_ != nullptr) Camera_Unlock(point_);
    // Null marks the lock as gone, so the destructor after an explicit release() does not unlock
    // again.
    point_ = nullptr;
}

Write_Lock::~Write_Lock() { release(); }

}  // namespace zelkora_tool
