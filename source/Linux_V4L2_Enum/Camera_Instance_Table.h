// Process-wide table of the camera instances the enumerations have found, each with the
// descriptor its protocol object talks through.
#ifndef ZELKORA_CAMERA_INSTANCE_TABLE_H
#define ZELKORA_CAMERA_INSTANCE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Linux_V4L2_Enum/Unique_Fd.h"

class Extension_Unit_Base_Protocol;

namespace zelkora {

// What tells one camera instance from another. A camera that restarts comes back with a new
// devnum at the same location, so it is a new instance.
struct Camera_Identity {
    uint64_t busnum = 0;
    uint64_t devnum = 0;
    std::string node;
    std::string bus_info;
    bool operator==(const Camera_Identity& other) const {
        return busnum == other.busnum && devnum == other.devnum && node == other.node &&
               bus_info == other.bus_info;
    }
};

class Camera_Instance_Table {
public:
    static Camera_Instance_Table& instance();

    // One enumeration's walk: instances not attached between begin_walk and end_walk are
    // gone and are retired by end_walk.
    void begin_walk();
    void end_walk();

    // The protocol object of the instance behind `probe`, an open descriptor on a node that
    // answered the capability query. A known instance whose own descriptor still answers
    // keeps its object and `probe` is closed; otherwise the factory identifies the chip on
    // `probe`, which then stays open as the new object's descriptor. Null when the node is
    // no camera of this system (and `probe` is closed).
    Extension_Unit_Base_Protocol* attach(const Camera_Identity& identity, Unique_Fd probe);

    size_t live_instances() const { return live_.size(); }

private:
    struct Instance {
        Camera_Identity identity;
        Unique_Fd fd;
        Extension_Unit_Base_Protocol* object = nullptr;
        bool seen = false;
    };

    Camera_Instance_Table() = default;
    void retire(Instance& instance);

    std::vector<Instance> live_;
    // Objects of instances that are gone. Never destroyed: device points made before may still
    // hold them, and their channels now point at -1, so using them fails with EBADF.
    std::vector<Extension_Unit_Base_Protocol*> retired_;
};

}  // namespace zelkora

#endif
