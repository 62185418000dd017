// SPDX-License-Identifier: LicenseRef-zelkora
// The device numbers and mode of a node, as stat(2) shows them.
#include "driver/Node_Stat.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "driver/Media_Device.h"
#include "driver/Video_Node.h"

namespace vcam {

namespace {

// The node's number in its name: /dev/video3 is video4linux minor 3.
unsigned node_minor(const std::string& path) {
    unsigned minor = 0;
    for (char c : path.substr(path.rfind('/') + 1))
        if (c >= '0' && c <= '9') minor = minor * 10 + static_cast<unsigned>(c - '0');
    return minor;
}

}  // namespace

void fill_node_stat(const Video_Node& node, struct stat* st) {
    constexpr unsigned kVideo4LinuxMajor = 81;
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev =
        makedev(node.kind == Node_Kind::Media ? kMediaMajor : kVideo4LinuxMajor, node_minor(node.path));
    st->st_size = 0;
    st->st_blocks = 0;
}

}  // namespace vcam
