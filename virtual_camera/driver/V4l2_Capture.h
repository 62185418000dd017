// SPDX-License-Identifier: LicenseRef-zelkora
// The V4L2 capture device of a camera node: its requests and state; each job has its own file
// (V4l2_Capture_Formats, _Queue, _Frames, _Metadata, _Priorities, _Controls, _Mappings, _Events).
#pragma once

#include <linux/uvcvideo.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/Caller_Context.h"
#include "driver/Capture_Buffer.h"
#include "driver/Capture_Formats.h"
#include "driver/Capture_Priorities.h"
#include "driver/Video_Node.h"
#include "driver/Xu_Mapping.h"
#include "model/Frame_Source.h"

struct v4l2_buffer;
struct v4l2_event;
struct v4l2_ext_controls;
struct v4l2_pix_format;
struct v4l2_queryctrl;

namespace vcam {

class Camera_Model;
struct Standard_Control;

// Behaves as uvcvideo over videobuf2 does for one streaming camera: the file that requests
// buffers owns them (others get EBUSY); MMAP buffers live in memfds of their own that client
// mappings and exported descriptors share, USERPTR buffers are the program's memory, DMABUF
// buffers the program's shareable memory, mapped; frames arrive at the configured rate while
// buffers are queued and are dropped otherwise. Control events go to the files open on it.
// Frames are produced lazily, when the device is next asked, at the times they were due.
class V4l2_Capture {
public:
    // Video: the capture node. Metadata: the camera's metadata node, whose buffers carry one
    // UVC payload header record per frame (V4L2_META_FMT_UVC).
    enum class Role { Video, Metadata };
    // capture_config keys: "fps" (default 30), "sizes" ([[width, height], ...]).
    explicit V4l2_Capture(const nlohmann::json& capture_config, Role role = Role::Video);
    ~V4l2_Capture();
    V4l2_Capture(const V4l2_Capture&) = delete;
    V4l2_Capture& operator=(const V4l2_Capture&) = delete;

    // A V4L2 ioctl other than QUERYCAP: 0, or -1 with errno set (ENOTTY for unknown ones).
    int ioctl(Open_File& file, unsigned long request, void* arg, const Caller_Context& caller);
    // mmap of a buffer at the offset QUERYBUF gave; MAP_FAILED with errno on failure.
    void* mmap(Open_File& file, void* addr, size_t length, int prot, int flags, off_t offset);
    // A file was opened on the node: it starts at the default priority.
    void on_open(Open_File& file);
    // The file is closed: release what it owned (its buffers and stream) and its priority.
    void on_close(Open_File& file);
    // The camera left the bus: a waiting or later dequeue fails with EIO.
    void disconnect();
    // The camera whose processing-unit controls the node offers (capture nodes of cameras).
    void attach_model(Camera_Model* model) { model_ = model; }
    // The nodes of one camera share their priorities, as the files of one uvcvideo chain do.
    void share_priorities(const V4l2_Capture& other) { priorities_ = other.priorities_; }
    // The metadata node that records this capture node's frames: uvcvideo fills its buffers
    // from the video payloads' headers, so it delivers only while this node streams into
    // buffers. Borrowed: the World installs and retires the two together.
    void feed_metadata(V4l2_Capture* metadata) { metadata_ = metadata; }
    // Set by the World: one extension-unit request on the camera's bus (0 or the errno), for
    // the controls a program maps onto an extension unit.
    std::function<int(uint8_t unit, uint8_t selector, uint8_t query, uint8_t* data, uint16_t size)>
        xu_request;
    // Set by the owner: waits up to `real_ns` of real time (or until woken) with the device
    // free for other threads, so that a blocking dequeue can wait for them.
    std::function<void(uint64_t real_ns)> wait_unlocked;
    // The clock moved without a request (a pause of the program): deliver what became due.
    void on_time();
    // The shared memory of the MMAP buffer handed out at `offset` (-1 when there is none), for a
    // front-end that maps it into another process; each buffer's memory maps from its offset 0.
    int buffer_memory_fd(off_t offset) const;
    // USERPTR buffers of clients in other processes, whose memory the device cannot reach: each
    // queued buffer is filled in a staging memory of its own, which the front-end copies into
    // the client's memory at the dequeue; the client checks its memory itself at the queueing
    // (its Caller_Context).
    void stage_userptr(bool staged) { stage_userptr_ = staged; }
    // The staging memory of the USERPTR buffer `index` (-1 when there is none).
    int staging_memory_fd(uint32_t index) const;

    using Frame_Size = Capture_Size;
    static constexpr uint32_t kMaxBuffers = 8;

private:
    using Buffer = Capture_Buffer;
    using Handler = int (V4l2_Capture::*)(Open_File&, void*);
    // A handler that needs what only the caller's front-end knows (its memory, its descriptors).
    using Caller_Handler = int (V4l2_Capture::*)(Open_File&, void*, const Caller_Context&);
    struct Handler_Row {
        unsigned long request;
        Handler handle;
        bool needs_priority = false;                 // refused (EBUSY) to a file below the highest priority
        Caller_Handler handle_for_caller = nullptr;  // in place of `handle`
    };
    const std::vector<Handler_Row>& handlers() const;

    int enum_fmt(Open_File&, void* arg);
    int g_fmt(Open_File&, void* arg);
    int s_fmt(Open_File&, void* arg);
    int try_fmt(Open_File&, void* arg);
    int enum_framesizes(Open_File&, void* arg);
    int enum_frameintervals(Open_File&, void* arg);
    int g_parm(Open_File&, void* arg);
    int s_parm(Open_File&, void* arg);
    int enum_input(Open_File&, void* arg);
    int g_input(Open_File&, void* arg);
    int s_input(Open_File&, void* arg);
    int g_selection(Open_File&, void* arg);
    int cropcap(Open_File&, void* arg);
    int g_crop(Open_File&, void* arg);
    int reqbufs(Open_File&, void* arg);
    int querybuf(Open_File&, void* arg);
    int qbuf(Open_File&, void* arg, const Caller_Context& caller);
    int dqbuf(Open_File&, void* arg);
    int streamon(Open_File&, void* arg);
    int streamoff(Open_File&, void* arg);
    int g_priority(Open_File&, void* arg);
    int s_priority(Open_File&, void* arg);
    int create_bufs(Open_File&, void* arg);
    int expbuf(Open_File&, void* arg);
    int queryctrl(Open_File&, void* arg);
    int query_ext_ctrl(Open_File&, void* arg);
    int querymenu(Open_File&, void* arg);
    int g_ctrl(Open_File&, void* arg);
    int s_ctrl(Open_File&, void* arg);
    int single_ctrl(Open_File&, v4l2_control& ctrl, unsigned long ioctl, unsigned long ext_ioctl);
    int g_ext_ctrls(Open_File&, void* arg);
    int s_ext_ctrls(Open_File&, void* arg);
    int try_ext_ctrls(Open_File&, void* arg);
    int checked_ext_ctrls(Open_File&, void* arg, unsigned long ioctl);
    int ext_ctrls(Open_File&, v4l2_ext_controls& request, unsigned long ioctl);
    int subscribe_event(Open_File&, void* arg);
    int unsubscribe_event(Open_File&, void* arg);
    int dqevent(Open_File&, void* arg);
    v4l2_event control_event(const Standard_Control& control, int32_t value, uint32_t changes) const;
    // A set control tells the files subscribed to it (the setter only when it asked for feedback).
    void raise_control_events(const Open_File& setter, const Standard_Control& control, int32_t value);
    int commit(const Open_File& setter, v4l2_ext_controls& request, const std::vector<int32_t>& uvc_values);
    void fill_queryctrl(const Standard_Control& control, v4l2_queryctrl& query) const;
    // Controls mapped onto an extension unit (UVCIOC_CTRL_MAP), V4l2_Capture_Mappings.cpp.
    int ctrl_map(Open_File&, void* arg);
    const Xu_Mapping* mapping_for(uint32_t id) const;  // V4L2_CTRL_FLAG_NEXT_CTRL as queryctrl
    int mapped_read(const Xu_Mapping& m, uint8_t query, std::vector<uint8_t>& data) const;  // 0 or errno
    int mapped_range(const Xu_Mapping& m, const Xu_Range*& range) const;                    // 0 or errno
    int fill_mapped_queryctrl(const Xu_Mapping& m, v4l2_queryctrl& query) const;            // 0 or errno
    int mapped_value(const Xu_Mapping& m, int32_t& value) const;                            // 0 or errno
    int mapped_set(const Xu_Mapping& m, int32_t& value, bool commit) const;                 // 0 or errno
    // Queues `event` for each file subscribed to control `id` (the setter only with feedback).
    void queue_control_event(const Open_File* setter, uint32_t id, const v4l2_event& event);
    void raise_mapped_events(const Open_File& setter, const Xu_Mapping& m, int32_t value);
    // The control's value now, as V4L2 shows it (a menu's index).
    int32_t current_value(const Standard_Control& control) const;
    int enum_fmt_meta(Open_File&, void* arg);
    int g_fmt_meta(Open_File&, void* arg);
    int s_fmt_meta(Open_File&, void* arg);
    int try_fmt_meta(Open_File&, void* arg);

    bool busy_for(const Open_File& file) const { return owner_ != nullptr && owner_ != &file; }
    // Makes `file` the device's owner (0), or EBUSY when another file is.
    int acquire(Open_File& file);
    uint64_t program_stamp(uint64_t due_ns, uint64_t queued_real_ns);
    // A metadata node's record of the capture node's frame `sequence`, stamped `stamp_ns`; lost
    // when no buffer waits for it.
    void record_frame(uint64_t stamp_ns, uint32_t sequence, bool error);
    bool deliver(Buffer& b, const std::vector<uint8_t>& bytes);
    // Whether `file` may make the buffer calls.
    bool privileged(const Open_File& file) const;
    uint32_t needed_size() const;  // a frame of the current format
    bool add_buffers(uint32_t count, uint32_t length, uint32_t memory);
    void free_buffers();
    void stop_stream();
    void describe(uint32_t index, v4l2_buffer& buffer) const;
    uint64_t frame_period_ns() const { return 1000000000ull / fps_; }
    // Frames due up to now go into the queued buffers (or are dropped), in arrival order.
    void advance();
    // The owner's descriptor turned readable for a frame not yet due on the virtual clock.
    bool waited_for_frame() const;
    void fill(uint32_t index, uint64_t due_ns);
    // Makes the owner's descriptor readable exactly while a filled buffer waits.
    void arm_readiness();

    bool queue_type(uint32_t type) const;
    uint32_t buffer_type() const;

    Role role_;
    uint32_t fps_ = 30;
    std::vector<Frame_Size> sizes_;
    uint32_t pixelformat_;
    uint32_t width_, height_;

    std::shared_ptr<Capture_Priorities> priorities_ = std::make_shared<Capture_Priorities>();
    bool disconnected_ = false;
    Camera_Model* model_ = nullptr;  // borrowed: the World keeps the cameras
    Open_File* owner_ = nullptr;     // borrowed: the World keeps the open files
    std::vector<Open_File*> files_;  // borrowed: the files open on the node, for their events
    bool stage_userptr_ = false;
    uint32_t buffer_caps() const;
    bool offered_memory(uint32_t memory) const;
    uint32_t memory_ = 0;     // V4L2_MEMORY_MMAP or _USERPTR while there are buffers
    size_t next_offset_ = 0;  // the mmap offset of the next MMAP buffer
    std::vector<Buffer> buffers_;
    std::deque<uint32_t> queued_, done_;
    bool streaming_ = false;
    uint64_t next_frame_ns_ = 0;
    uint32_t sequence_ = 0;
    // From the camera's clock to the programs' CLOCK_MONOTONIC for buffer timestamps: none in
    // real time; under virtual time set at the stream's start and moved on when the programs'
    // clock has outrun the virtual one, so that no frame is stamped before its queueing.
    int64_t stamp_offset_ns_ = 0;
    V4l2_Capture* metadata_ = nullptr;
    std::vector<Xu_Mapping> mappings_;  // as uvcvideo, the device's until it leaves
    // By unit and selector.
    mutable std::map<std::pair<uint8_t, uint8_t>, Xu_Range> xu_ranges_;
    // Under virtual time: the frame the owner's descriptor is armed for, and the real time
    // it turns readable.
    uint64_t ready_frame_ns_ = 0;
    uint64_t ready_real_ns_ = 0;
    Frame_Source source_;
};

}  // namespace vcam
