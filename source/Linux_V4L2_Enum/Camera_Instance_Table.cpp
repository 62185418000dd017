// The camera instance table: one long-lived descriptor and protocol object per camera instance.
#include "Linux_V4L2_Enum/Camera_Instance_Table.h"

#include <algorithm>

#include <sys/ioctl.h>

#include <linux/videodev2.h>

#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"

namespace zelkora {

namespace {

bool answers_querycap(int fd) {
    v4l2_capability cap{};
    return fd >= 0 && ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
}

}  // namespace

Camera_Instance_Table& Camera_Instance_Table::instance() {
    // Never destroyed: the protocol objects it keeps must outlive every handle, up to exit.
    static Camera_Instance_Table* table = new Camera_Instance_Table();
    return *table;
}

void Camera_Instance_Table::begin_walk() {
    for (Instance& instance : live_) instance.seen = false;
}

void Camera_Instance_Table::end_walk() {
    for (Instance& instance : live_)
        if (!instance.seen) retire(instance);
    live_.erase(std::remove_if(live_.begin(), live_.end(), [](const Instance& i) { return !i.fd.valid(); }),
                live_.end());
}

Extension_Unit_Base_Protocol* Camera_Instance_Table::attach(const Camera_Identity& identity,
                                                            Unique_Fd probe) {
    auto known = std::find_if(live_.begin(), live_.end(),
                              [&](const Instance& i) { return i.fd.valid() && i.identity == identity; });
    if (known != live_.end()) {
        // The same USB identity whose own file no longer answers (the driver let go of it)
        // is a new instance all the same.
        if (answers_querycap(known->fd.get())) {
            known->seen = true;
            return known->object;
        }
        retire(*known);
    }
    Extension_Unit_Base_Protocol* object = Get_Extension_Unit(probe.get());
    if (object == nullptr) return nullptr;
    live_.push_back(Instance{identity, std::move(probe), object, true});
    return object;
}

void Camera_Instance_Table::retire(Instance& instance) {
    if (auto* chip = dynamic_cast<Extension_Unit_Chip_Protocol*>(instance.object)) {
        if (Extension_Unit_Base_Class* holder = chip->pExtUnit) {
            holder->EXT_UNIT1.set_CameraControl(-1);
            holder->EXT_UNIT2.set_CameraControl(-1);
            holder->dev_fd = -1;
        }
    }
    instance.fd.reset();
    retired_.push_back(instance.object);
    instance.object = nullptr;
}

}  // namespace zelkora
