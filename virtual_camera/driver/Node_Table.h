// SPDX-License-Identifier: LicenseRef-zelkora
// The world's device nodes by path, and the numbers uvcvideo and the media core give new ones.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/Video_Node.h"

namespace vcam {

// N of /dev/videoN; 0 for a path of another form.
int node_number(const std::string& path);

class Node_Table {
public:
    using Nodes = std::map<std::string, std::unique_ptr<Video_Node>>;

    // A new node at `path`, replacing what was there.
    Video_Node& claim(const std::string& path);
    // Puts a node that was taken out back under its (new) path.
    void put(std::unique_ptr<Video_Node> node);
    // Takes the node at `path` out of the table (null when there is none).
    std::unique_ptr<Video_Node> take(const std::string& path);
    Video_Node* find(const std::string& path);
    bool contains(const std::string& path) const { return nodes_.count(path) != 0; }
    Video_Node* of_camera(int camera, Node_Kind kind);
    // The lowest /dev/videoN from N = `from` on that no node has, no scenario reserved and
    // is not `skip`.
    std::string free_video_path(int from, const std::vector<std::string>& reserved,
                                const std::string& skip = std::string()) const;
    std::string free_media_path() const;

    Nodes& all() { return nodes_; }
    size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    void clear();

private:
    Nodes nodes_;
};

}  // namespace vcam
