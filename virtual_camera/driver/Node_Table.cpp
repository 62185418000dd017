// SPDX-License-Identifier: LicenseRef-zelkora
// The world's device nodes by path and the free numbers for new ones.
#include "driver/Node_Table.h"

#include <algorithm>
#include <cstdlib>

#include "driver/Media_Device.h"
#include "driver/V4l2_Capture.h"

namespace vcam {

// Owns the nodes in a map keyed by a copy of each node's path. Taking a node out, changing its
// path and putting it back renames it without destroying it, so pointers to it stay valid. The
// free-path searches reserve nothing: a number counts as used once a node is stored under it.
int node_number(const std::string& path) {
    const std::string prefix = "/dev/video";
    if (path.compare(0, prefix.size(), prefix) != 0) return 0;
    // "/dev/video12" gives 12; a bare "/dev/video" gives 0, just like "/dev/video0".
    return atoi(path.c_str() + prefix.size());
}

Video_Node& Node_Table::claim(const std::string& path) {
    auto node = std::make_unique<Video_Node>();
    node->path = path;
    // Bound before the move empties `node`; the heap object itself stays put.
    Video_Node& n = *node;
    nodes_[path] = std::move(node);
    return n;
}

void Node_Table::put(std::unique_ptr<Video_Node> node) {
    const std::string path = node->path;
    nodes_[path] = std::move(node);
}

std::unique_ptr<Video_Node> Node_Table::take(const std::string& path) {
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return nullptr;
    // Moved out first, since erasing the entry would destroy a node it still owned.
    std::unique_ptr<Video_Node> node = std::move(it->second);
    nodes_.erase(it);
    return node;
}

Video_Node* Node_Table::find(const std::string& path) {
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : it->second.get();
}

Video_Node* Node_Table::of_camera(int camera, Node_Kind kind) {
    // Paths sort as text, so /dev/video10 is visited before /dev/video2.
    for (auto& [path, node] : nodes_)
        if (node->camera == camera && node->kind == kind) return node.get();
    return nullptr;
}

std::string Node_Table::free_video_path(int from, const std::vector<std::string>& reserved,
                                        const std::string& skip) const {
    for (int number = from;; ++number) {
        std::string path = "/dev/video" + std::to_string(number);
        if (nodes_.count(path) == 0 && path != skip &&
            std::find(reserved.begin(), reserved.end(), path) == reserved.end())
            return path;
    }
}

void Node_Table::clear() { nodes_.clear(); }

std::string Node_Table::free_media_path() const {
    // Gaps are reused: with media0 and media2 present, this gives /dev/media1.
    for (int number = 0;; ++number) {
        std::string path = "/dev/media" + std::to_string(number);
        if (nodes_.count(path) == 0) return path;
    }
}

}  // namespace vcam
