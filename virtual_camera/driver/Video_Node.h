// SPDX-License-Identifier: LicenseRef-zelkora
// The video nodes of the emulated uvcvideo driver and the files opened on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/Event_Queue.h"

namespace vcam {

class Media_Device;
class V4l2_Capture;

enum class Node_Kind {
    Camera,         // a camera of the scenario: capture and extension units
    Querycap_Only,  // a video device that is no camera of this system: no extension unit
    No_Querycap,    // a node that answers no V4L2 request
    Unopenable,     // open fails
    Metadata,       // a camera's metadata node (uvcvideo since Linux 4.16): no extension unit
    Media,          // a camera's media controller node (/dev/mediaN): its graph, no V4L2
};

struct Video_Node {
    std::string path;  // /dev/videoN, or /dev/mediaN
    Node_Kind kind = Node_Kind::Camera;
    int camera = -1;          // index of the camera model, Camera and Metadata nodes only
    bool present = true;      // false while the camera is off the bus
    uint64_t generation = 0;  // bumped at every replug; files of older ones get ENODEV
    std::string card = "Virtual Camera";
    std::string driver = "uvcvideo";
    std::string bus_info;
    bool usb_parent = true;            // foreign nodes may have none
    bool numbered_by_default = false;  // a metadata node whose number no one named
    std::string usb_syspath, video_syspath;
    std::unique_ptr<V4l2_Capture> capture;  // video nodes
    std::unique_ptr<Media_Device> media;    // the media node
};

// One open file description. `fd` is a real timerfd, so that poll and select work on it
// natively; the capture device arms it when a frame is ready.
struct Open_File {
    int fd = -1;
    Video_Node* node = nullptr;
    uint64_t generation = 0;
    int flags = 0;
    uint32_t priority = 0;  // the file's V4L2 priority (0: none counted yet)
    int waiters = 0;        // calls of this file waiting inside the driver (blocking dequeue)
    Event_Queue events;     // the file's V4L2 events: duplicates of its descriptor share them
    bool nonblocking() const;
};

// A call of the file waiting inside the driver, counted while it lives (a close waits for it to
// leave), also when a cancelled client thread unwinds out of the wait.
class Waiting_Call {
public:
    explicit Waiting_Call(Open_File& file) : file_(file) { ++file_.waiters; }
    ~Waiting_Call() { --file_.waiters; }
    Waiting_Call(const Waiting_Call&) = delete;
    Waiting_Call& operator=(const Waiting_Call&) = delete;

private:
    Open_File& file_;
};

}  // namespace vcam
