// Move-only owners of C library handles, each released by its own function exactly once:
// udev objects and maintenance device points.
#ifndef ZELKORA_BASE_C_HANDLE_H
#define ZELKORA_BASE_C_HANDLE_H

#include <libudev.h>

#include <memory>

#include "camera_api/Camera_Api.h"

namespace zelkora {

template <auto Release>
struct C_Release {
    template <class T>
    void operator()(T* handle) const {
        Release(handle);
    }
};

template <class T, auto Release>
using C_Handle = std::unique_ptr<T, C_Release<Release>>;

using Udev = C_Handle<udev, udev_unref>;
using Udev_Enumerate = C_Handle<udev_enumerate, udev_enumerate_unref>;
using Udev_Device = C_Handle<udev_device, udev_device_unref>;

// Camera_Device_Point_UnInit takes the caller's pointer to clear it.
inline void release_device_point(Device_Point* point) { Camera_Device_Point_UnInit(&point); }
using Device_Point_Handle = C_Handle<Device_Point, release_device_point>;

}  // namespace zelkora

#endif
