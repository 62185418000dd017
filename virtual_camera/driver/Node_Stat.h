// SPDX-License-Identifier: LicenseRef-zelkora
// What stat(2) shows of a node: a character device with video4linux's (or the media core's) numbers.
#pragma once

struct stat;

namespace vcam {

struct Video_Node;

void fill_node_stat(const Video_Node& node, struct stat* st);

}  // namespace vcam
