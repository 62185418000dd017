// SPDX-License-Identifier: LicenseRef-zelkora
// Move-only owners of C library handles, each released by its own function exactly once:
// udev objects here, and the template the layers above build their own owners from.
#ifndef ZELKORA_BASE_C_HANDLE_H
#define ZELKORA_BASE_C_HANDLE_H

#include <libudev.h>

#include <memory>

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

}  // namespace zelkora

#endif
