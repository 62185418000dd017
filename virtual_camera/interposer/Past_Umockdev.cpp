// SPDX-License-Identifier: LicenseRef-zelkora
// The C library's own entry points behind umockdev's preload, for paths it does not redirect.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "interposer/Interposer_Common.h"

namespace vcam_interposer {

bool umockdev_redirects(const char* path) {
    if (path == nullptr || path[0] != '/') return path != nullptr;  // relative: leave it to umockdev
    return strncmp(path, "/dev", 4) == 0 || strncmp(path, "/sys", 4) == 0 || strncmp(path, "/proc", 5) == 0 ||
           strncmp(path, "/run", 4) == 0;
}

void* symbol_past_umockdev(const char* name) {
    // The loaded objects in lookup order, collected first: dlopen may not run inside the walk.
    std::vector<std::string> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name ? info->dlpi_name
                                                                                       : "");
            return 0;
        },
        &objects);
    bool past = false;
    for (const std::string& object : objects) {
        if (!past) {
            past = object.find("libumockdev-preload") != std::string::npos;
            continue;
        }
        if (object.empty()) continue;
        void* handle = dlopen(object.c_str(), RTLD_NOLOAD | RTLD_LAZY);
        if (handle == nullptr) continue;
        void* symbol = dlsym(handle, name);
        Dl_info where{};
        // Defined by this object itself, not found among its dependencies.
        const bool own = symbol != nullptr && dladdr(symbol, &where) != 0 && where.dli_fname != nullptr &&
                         object == where.dli_fname;
        dlclose(handle);
        if (own) return symbol;
    }
    return nullptr;
}

}  // namespace vcam_interposer
