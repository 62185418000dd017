// The emulated uvcvideo capture device: format negotiation, videobuf2-style MMAP, USERPTR and
// DMABUF buffers, frame timing on the world's clock, readiness through the open file's timerfd.
#include "driver/V4l2_Capture.h"

#include <fcntl.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "driver/Call_Failure.h"
#include "driver/User_Memory.h"
#include "model/Virtual_Clock.h"

namespace vcam {

namespace {

struct Format_Row {
    uint32_t code;
    const char* description;
    uint32_t flags;
    Frame_Format frame;
};

// The formats the camera offers, in the order ENUM_FMT lists them.
const Format_Row kFormats[] = {
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", V4L2_FMT_FLAG_COMPRESSED, Frame_Format::Mjpeg},
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 0, Frame_Format::Yuyv},
};

const Format_Row* format_row(uint32_t code) {
    for (const auto& row : kFormats)
        if (row.code == code) return &row;
    return nullptr;
}

// The frame sizes a camera offers unless its scenario names others; the first is the default.
const V4l2_Capture::Frame_Size kDefaultSizes[] = {
    {640, 480}, {928, 400}, {1280, 720}, {1920, 1080}, {320, 240},
};

// The program's mapping of a buffer: the raw system call keeps the interposer out of the way.
void* raw_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

timeval to_timeval(uint64_t ns) {
    return timeval{static_cast<time_t>(ns / 1000000000ull),
                   static_cast<suseconds_t>(ns % 1000000000ull / 1000)};
}

uint64_t real_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool capture_type(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

// What uvcvideo's metadata node offers: one format, buffers of a fixed size.
constexpr uint32_t kMetaBufferSize = 10 * 1024;
constexpr const char* kMetaDescription = "UVC Payload Header Metadata";
// The record of struct uvc_meta_buf: 64-bit system time, 16-bit USB frame number, the
// header's length and flags, then the payload header itself (2 bytes: length, end of frame).
constexpr size_t kMetaRecordHead = 12;

constexpr uint32_t kBufferCaps =
    V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;

bool known_memory(uint32_t memory) { return memory == V4L2_MEMORY_MMAP || memory == V4L2_MEMORY_USERPTR; }

// uvcvideo imports DMABUFs into its capture queue; its metadata queue takes none.
bool imports_dmabuf(V4l2_Capture::Role role) { return role == V4l2_Capture::Role::Video; }

}  // namespace

V4l2_Capture::V4l2_Capture(const nlohmann::json& config, Role role)
    : role_(role), pixelformat_(V4L2_PIX_FMT_MJPEG), width_(0), height_(0) {
    if (config.contains("fps") && config["fps"].is_number_integer() && config["fps"].get<int64_t>() > 0 &&
        config["fps"].get<int64_t>() <= 1000)
        fps_ = config["fps"].get<uint32_t>();
    if (config.contains("sizes")) {
        for (const auto& size : config["sizes"])
            if (size.is_array() && size.size() == 2 && size[0].get<uint32_t>() > 0 &&
                size[1].get<uint32_t>() > 0)
                sizes_.push_back({size[0].get<uint32_t>(), size[1].get<uint32_t>()});
    }
    if (sizes_.empty()) sizes_.assign(std::begin(kDefaultSizes), std::end(kDefaultSizes));
    width_ = sizes_.front().width;
    height_ = sizes_.front().height;
}

V4l2_Capture::~V4l2_Capture() { free_buffers(); }

bool V4l2_Capture::queue_type(uint32_t type) const { return type == buffer_type(); }

uint32_t V4l2_Capture::buffer_type() const {
    return role_ == Role::Metadata ? V4L2_BUF_TYPE_META_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

const std::vector<V4l2_Capture::Handler_Row>& V4l2_Capture::handlers() const {
    // The metadata node answers formats and buffers only: no inputs, rates or frame sizes.
    // The rows marked true are refused to a file below the highest priority of the camera,
    // as the V4L2 core refuses them.
    static const std::vector<Handler_Row> metadata_rows = {
        {VIDIOC_G_PRIORITY, &V4l2_Capture::g_priority},
        {VIDIOC_S_PRIORITY, &V4l2_Capture::s_priority, true},
        {VIDIOC_ENUM_FMT, &V4l2_Capture::enum_fmt_meta},
        {VIDIOC_G_FMT, &V4l2_Capture::g_fmt_meta},
        {VIDIOC_S_FMT, &V4l2_Capture::s_fmt_meta, true},
        {VIDIOC_TRY_FMT, &V4l2_Capture::try_fmt_meta},
        {VIDIOC_REQBUFS, &V4l2_Capture::reqbufs, true},
        {VIDIOC_CREATE_BUFS, &V4l2_Capture::create_bufs, true},
        {VIDIOC_QUERYBUF, &V4l2_Capture::querybuf},
        {VIDIOC_QBUF, nullptr, false, &V4l2_Capture::qbuf},
        {VIDIOC_DQBUF, &V4l2_Capture::dqbuf},
        {VIDIOC_EXPBUF, &V4l2_Capture::expbuf},
        {VIDIOC_STREAMON, &V4l2_Capture::streamon, true},
        {VIDIOC_STREAMOFF, &V4l2_Capture::streamoff, true},
    };
    if (role_ == Role::Metadata) return metadata_rows;
    static const std::vector<Handler_Row> rows = {
        {VIDIOC_G_PRIORITY, &V4l2_Capture::g_priority},
        {VIDIOC_S_PRIORITY, &V4l2_Capture::s_priority, true},
        {VIDIOC_ENUM_FMT, &V4l2_Capture::enum_fmt},
        {VIDIOC_G_FMT, &V4l2_Capture::g_fmt},
        {VIDIOC_S_FMT, &V4l2_Capture::s_fmt, true},
        {VIDIOC_TRY_FMT, &V4l2_Capture::try_fmt},
        {VIDIOC_ENUM_FRAMESIZES, &V4l2_Capture::enum_framesizes},
        {VIDIOC_ENUM_FRAMEINTERVALS, &V4l2_Capture::enum_frameintervals},
        {VIDIOC_G_PARM, &V4l2_Capture::g_parm},
        {VIDIOC_S_PARM, &V4l2_Capture::s_parm, true},
        {VIDIOC_ENUMINPUT, &V4l2_Capture::enum_input},
        {VIDIOC_G_INPUT, &V4l2_Capture::g_input},
        {VIDIOC_S_INPUT, &V4l2_Capture::s_input, true},
        {VIDIOC_G_SELECTION, &V4l2_Capture::g_selection},
        {UVCIOC_CTRL_MAP, &V4l2_Capture::ctrl_map},
        {VIDIOC_CROPCAP, &V4l2_Capture::cropcap},
        {VIDIOC_G_CROP, &V4l2_Capture::g_crop},
        {VIDIOC_REQBUFS, &V4l2_Capture::reqbufs, true},
        {VIDIOC_CREATE_BUFS, &V4l2_Capture::create_bufs, true},
        {VIDIOC_QUERYBUF, &V4l2_Capture::querybuf},
        {VIDIOC_QBUF, nullptr, false, &V4l2_Capture::qbuf},
        {VIDIOC_DQBUF, &V4l2_Capture::dqbuf},
        {VIDIOC_EXPBUF, &V4l2_Capture::expbuf},
        {VIDIOC_STREAMON, &V4l2_Capture::streamon, true},
        {VIDIOC_STREAMOFF, &V4l2_Capture::streamoff, true},
        {VIDIOC_QUERYCTRL, &V4l2_Capture::queryctrl},
        {VIDIOC_QUERY_EXT_CTRL, &V4l2_Capture::query_ext_ctrl},
        {VIDIOC_QUERYMENU, &V4l2_Capture::querymenu},
        {VIDIOC_G_CTRL, &V4l2_Capture::g_ctrl},
        {VIDIOC_S_CTRL, &V4l2_Capture::s_ctrl, true},
        {VIDIOC_G_EXT_CTRLS, &V4l2_Capture::g_ext_ctrls},
        {VIDIOC_S_EXT_CTRLS, &V4l2_Capture::s_ext_ctrls, true},
        {VIDIOC_TRY_EXT_CTRLS, &V4l2_Capture::try_ext_ctrls},
        {VIDIOC_SUBSCRIBE_EVENT, &V4l2_Capture::subscribe_event},
        {VIDIOC_UNSUBSCRIBE_EVENT, &V4l2_Capture::unsubscribe_event},
        {VIDIOC_DQEVENT, &V4l2_Capture::dqevent},
    };
    return rows;
}

int V4l2_Capture::ioctl(Open_File& file, unsigned long request, void* arg, const Caller_Context& caller) {
    for (const auto& row : handlers()) {
        if (row.request != request) continue;
        // The ioctl's own size and direction say what the kernel would copy in and out.
        size_t size = _IOC_SIZE(request);
        unsigned direction = _IOC_DIR(request);
        if (direction != _IOC_NONE && !user_memory_ok(arg, size, (direction & _IOC_READ) != 0))
            return fail(EFAULT);
        if (row.needs_priority && file.priority < priorities_->highest()) return fail(EBUSY);
        advance();
        int result =
            row.handle ? (this->*row.handle)(file, arg) : (this->*row.handle_for_caller)(file, arg, caller);
        int error = errno;
        arm_readiness();
        errno = error;
        return result;
    }
    return fail(ENOTTY);
}

// ---- priorities ----------------------------------------------------------------------------

namespace {
bool valid_priority(uint32_t priority) {
    return priority == V4L2_PRIORITY_BACKGROUND || priority == V4L2_PRIORITY_INTERACTIVE ||
           priority == V4L2_PRIORITY_RECORD;
}
}  // namespace

uint32_t V4l2_Capture::Priorities::highest() const {
    for (uint32_t priority : {V4L2_PRIORITY_RECORD, V4L2_PRIORITY_INTERACTIVE, V4L2_PRIORITY_BACKGROUND})
        if (count[priority] > 0) return priority;
    return V4L2_PRIORITY_UNSET;
}

void V4l2_Capture::on_open(Open_File& file) {
    files_.push_back(&file);
    file.priority = V4L2_PRIORITY_DEFAULT;
    ++priorities_->count[file.priority];
}

int V4l2_Capture::g_priority(Open_File&, void* arg) {
    *static_cast<uint32_t*>(arg) = priorities_->highest();
    return 0;
}

int V4l2_Capture::s_priority(Open_File& file, void* arg) {
    const uint32_t priority = *static_cast<uint32_t*>(arg);
    if (!valid_priority(priority)) return fail(EINVAL);
    if (priority == file.priority) return 0;
    ++priorities_->count[priority];
    if (valid_priority(file.priority)) --priorities_->count[file.priority];
    file.priority = priority;
    return 0;
}

// ---- formats -------------------------------------------------------------------------------

uint32_t V4l2_Capture::image_size(uint32_t, uint32_t width, uint32_t height) const {
    // YUYV is two bytes a pixel; an MJPEG frame never needs more than that either.
    return width * height * 2;
}

void V4l2_Capture::fill_pix(v4l2_pix_format& pix, uint32_t code, uint32_t width, uint32_t height) const {
    memset(&pix, 0, sizeof(pix));
    pix.width = width;
    pix.height = height;
    pix.pixelformat = code;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = code == V4L2_PIX_FMT_YUYV ? width * 2 : 0;  // none for compressed formats
    pix.sizeimage = image_size(code, width, height);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
}

void V4l2_Capture::adjust(v4l2_pix_format& pix) const {
    uint32_t code = format_row(pix.pixelformat) ? pix.pixelformat : kFormats[0].code;
    // The nearest frame size as uvcvideo measures it: the area the two rectangles do not share.
    const Frame_Size* best = &sizes_.front();
    uint64_t best_distance = UINT64_MAX;
    for (const auto& size : sizes_) {
        uint64_t w = pix.width, h = pix.height;
        uint64_t common = std::min<uint64_t>(w, size.width) * std::min<uint64_t>(h, size.height);
        uint64_t distance = w * h + static_cast<uint64_t>(size.width) * size.height - 2 * common;
        if (distance < best_distance) {
            best_distance = distance;
            best = &size;
        }
    }
    fill_pix(pix, code, best->width, best->height);
}

int V4l2_Capture::enum_fmt(Open_File&, void* arg) {
    auto* desc = static_cast<v4l2_fmtdesc*>(arg);
    if (!capture_type(desc->type) || desc->index >= sizeof(kFormats) / sizeof(kFormats[0]))
        return fail(EINVAL);
    const Format_Row& row = kFormats[desc->index];
    uint32_t index = desc->index, type = desc->type;
    memset(desc, 0, sizeof(*desc));
    desc->index = index;
    desc->type = type;
    desc->flags = row.flags;
    snprintf(reinterpret_cast<char*>(desc->description), sizeof(desc->description), "%s", row.description);
    desc->pixelformat = row.code;
    return 0;
}

int V4l2_Capture::g_fmt(Open_File&, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!capture_type(format->type)) return fail(EINVAL);
    fill_pix(format->fmt.pix, pixelformat_, width_, height_);
    return 0;
}

int V4l2_Capture::s_fmt(Open_File& file, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!capture_type(format->type)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    // uvcvideo refuses a new format while buffers exist: their size was made for the old one.
    if (!buffers_.empty()) return fail(EBUSY);
    adjust(format->fmt.pix);
    pixelformat_ = format->fmt.pix.pixelformat;
    width_ = format->fmt.pix.width;
    height_ = format->fmt.pix.height;
    return 0;
}

int V4l2_Capture::try_fmt(Open_File&, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!capture_type(format->type)) return fail(EINVAL);
    adjust(format->fmt.pix);
    return 0;
}

int V4l2_Capture::enum_framesizes(Open_File&, void* arg) {
    auto* size = static_cast<v4l2_frmsizeenum*>(arg);
    if (!format_row(size->pixel_format) || size->index >= sizes_.size()) return fail(EINVAL);
    uint32_t index = size->index, code = size->pixel_format;
    memset(size, 0, sizeof(*size));
    size->index = index;
    size->pixel_format = code;
    size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size->discrete.width = sizes_[index].width;
    size->discrete.height = sizes_[index].height;
    return 0;
}

int V4l2_Capture::enum_frameintervals(Open_File&, void* arg) {
    auto* interval = static_cast<v4l2_frmivalenum*>(arg);
    bool known_size = false;
    for (const auto& size : sizes_)
        known_size |= size.width == interval->width && size.height == interval->height;
    if (!format_row(interval->pixel_format) || !known_size || interval->index != 0) return fail(EINVAL);
    interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
    interval->discrete.numerator = 1;
    interval->discrete.denominator = fps_;
    memset(interval->reserved, 0, sizeof(interval->reserved));
    return 0;
}

int V4l2_Capture::g_parm(Open_File&, void* arg) {
    auto* parm = static_cast<v4l2_streamparm*>(arg);
    if (!capture_type(parm->type)) return fail(EINVAL);
    memset(&parm->parm, 0, sizeof(parm->parm));
    parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    parm->parm.capture.timeperframe.numerator = 1;
    parm->parm.capture.timeperframe.denominator = fps_;
    return 0;
}

int V4l2_Capture::s_parm(Open_File& file, void* arg) {
    if (!capture_type(static_cast<v4l2_streamparm*>(arg)->type)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    if (streaming_) return fail(EBUSY);
    // The camera has one frame interval per size: any request gets that one.
    return g_parm(file, arg);
}

int V4l2_Capture::enum_input(Open_File&, void* arg) {
    auto* input = static_cast<v4l2_input*>(arg);
    if (input->index != 0) return fail(EINVAL);
    memset(input, 0, sizeof(*input));
    snprintf(reinterpret_cast<char*>(input->name), sizeof(input->name), "Camera 1");
    input->type = V4L2_INPUT_TYPE_CAMERA;
    return 0;
}

int V4l2_Capture::g_input(Open_File&, void* arg) {
    *static_cast<int*>(arg) = 0;
    return 0;
}

int V4l2_Capture::s_input(Open_File& file, void* arg) {
    if (acquire(file) < 0) return -1;
    return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
}

// uvcvideo knows no cropping: the default and the bounds are the whole current frame, and
// there is no active rectangle to read or set.
int V4l2_Capture::g_selection(Open_File&, void* arg) {
    auto* selection = static_cast<v4l2_selection*>(arg);
    if (selection->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
    if (selection->target != V4L2_SEL_TGT_CROP_DEFAULT && selection->target != V4L2_SEL_TGT_CROP_BOUNDS)
        return fail(EINVAL);
    selection->r = {0, 0, width_, height_};
    memset(selection->reserved, 0, sizeof(selection->reserved));
    return 0;
}

// The core's answer from the selection: square pixels, the bounds and the default rectangle.
int V4l2_Capture::cropcap(Open_File& file, void* arg) {
    auto* cap = static_cast<v4l2_cropcap*>(arg);
    cap->pixelaspect = {1, 1};
    v4l2_selection selection{};
    selection.type = cap->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE ? uint32_t{V4L2_BUF_TYPE_VIDEO_CAPTURE} : cap->type;
    selection.target = V4L2_SEL_TGT_CROP_BOUNDS;
    if (g_selection(file, &selection) != 0) return -1;
    cap->bounds = selection.r;
    selection.target = V4L2_SEL_TGT_CROP_DEFAULT;
    if (g_selection(file, &selection) != 0) return -1;
    cap->defrect = selection.r;
    return 0;
}

int V4l2_Capture::g_crop(Open_File& file, void* arg) {
    // The core asks the selection for the active rectangle, which uvcvideo refuses.
    auto* crop = static_cast<v4l2_crop*>(arg);
    v4l2_selection selection{};
    selection.type = crop->type;
    selection.target = V4L2_SEL_TGT_CROP;
    return g_selection(file, &selection);
}

int V4l2_Capture::enum_fmt_meta(Open_File&, void* arg) {
    auto* desc = static_cast<v4l2_fmtdesc*>(arg);
    if (!queue_type(desc->type) || desc->index != 0) return fail(EINVAL);
    uint32_t type = desc->type;
    memset(desc, 0, sizeof(*desc));
    desc->type = type;
    desc->pixelformat = V4L2_META_FMT_UVC;
    snprintf(reinterpret_cast<char*>(desc->description), sizeof(desc->description), "%s", kMetaDescription);
    return 0;
}

int V4l2_Capture::g_fmt_meta(Open_File&, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!queue_type(format->type)) return fail(EINVAL);
    memset(&format->fmt.meta, 0, sizeof(format->fmt.meta));
    format->fmt.meta.dataformat = V4L2_META_FMT_UVC;
    format->fmt.meta.buffersize = kMetaBufferSize;
    return 0;
}

int V4l2_Capture::try_fmt_meta(Open_File& file, void* arg) {
    // There is one format, whatever is asked for.
    return g_fmt_meta(file, arg);
}

int V4l2_Capture::s_fmt_meta(Open_File& file, void* arg) {
    auto* format = static_cast<v4l2_format*>(arg);
    if (!queue_type(format->type)) return fail(EINVAL);
    if (busy_for(file) || !buffers_.empty()) return fail(EBUSY);
    return g_fmt_meta(file, arg);
}

// ---- buffers -------------------------------------------------------------------------------

uint32_t V4l2_Capture::needed_size() const {
    return role_ == Role::Metadata ? kMetaBufferSize : image_size(pixelformat_, width_, height_);
}

bool V4l2_Capture::add_buffers(uint32_t count, uint32_t length, uint32_t memory) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stride = (static_cast<size_t>(length) + page - 1) / page * page;
    std::vector<Buffer> added(count);
    for (Buffer& buffer : added) {
        buffer.length = length;
        if (memory != V4L2_MEMORY_MMAP) continue;  // the program brings its own at QBUF
        buffer.memory = Buffer_Memory(length);
        if (!buffer.memory.ok()) return false;
        buffer.offset = next_offset_;
        next_offset_ += stride;
    }
    for (Buffer& buffer : added) buffers_.push_back(std::move(buffer));
    memory_ = memory;
    return true;
}

void V4l2_Capture::free_buffers() {
    buffers_.clear();
    queued_.clear();
    done_.clear();
    memory_ = 0;
    next_offset_ = 0;
}

void V4l2_Capture::stop_stream() {
    streaming_ = false;
    for (auto& buffer : buffers_) buffer.state = Buffer_State::Dequeued;
    queued_.clear();
    done_.clear();
}

// The capture node follows uvcvideo's rule: the file that sets the format, the frame interval
// or the input, or asks for buffers, owns the device until it frees the buffers or closes;
// another file gets EBUSY there and on every buffer call. The metadata node's queue is vb2's
// own: its owner is the file that has buffers, and files that own nothing may still ask.
int V4l2_Capture::acquire(Open_File& file) {
    if (role_ == Role::Metadata) return busy_for(file) ? fail(EBUSY) : 0;
    if (owner_ == &file) return 0;
    if (owner_ != nullptr) return fail(EBUSY);
    owner_ = &file;
    return 0;
}

bool V4l2_Capture::privileged(const Open_File& file) const {
    return role_ == Role::Metadata ? !busy_for(file) : owner_ == &file;
}

int V4l2_Capture::reqbufs(Open_File& file, void* arg) {
    auto* request = static_cast<v4l2_requestbuffers*>(arg);
    // vb2 tells the queue's kinds of buffers also when it refuses one.
    request->capabilities = buffer_caps();
    if (!queue_type(request->type)) return fail(EINVAL);
    // vb2's own queue checks the kind of memory before its owner.
    if (role_ == Role::Metadata && !offered_memory(request->memory)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    // The capture node's owner stays the owner when the queue refuses the request.
    if (!offered_memory(request->memory)) return fail(EINVAL);
    if (streaming_) return fail(EBUSY);
    free_buffers();
    request->flags = 0;
    memset(request->reserved, 0, sizeof(request->reserved));
    if (request->count == 0) {
        owner_ = nullptr;  // freeing the buffers gives the device up
        return 0;
    }
    uint32_t count = std::min(request->count, kMaxBuffers);
    if (!add_buffers(count, needed_size(), request->memory)) {
        free_buffers();
        return fail(ENOMEM);
    }
    owner_ = &file;
    request->count = count;
    return 0;
}

// As vb2 does for uvcvideo: more buffers beside those there are, also while streaming, of the
// size the caller asks for as long as a frame fits.
int V4l2_Capture::create_bufs(Open_File& file, void* arg) {
    auto* create = static_cast<v4l2_create_buffers*>(arg);
    if (!queue_type(create->format.type)) return fail(EINVAL);
    if (acquire(file) < 0) return -1;
    // Buffers of another kind than those there are would need the queue set up anew.
    const bool memory_ok = offered_memory(create->memory) && queue_type(create->format.type) &&
                           (buffers_.empty() || create->memory == memory_);
    create->capabilities = buffer_caps();
    create->flags = 0;
    memset(create->reserved, 0, sizeof(create->reserved));
    create->index = static_cast<uint32_t>(buffers_.size());
    if (create->count == 0) return memory_ok ? 0 : fail(EINVAL);
    if (!memory_ok) return fail(EINVAL);
    const uint32_t size = role_ == Role::Metadata ? create->format.fmt.meta.buffersize : create->format.fmt.pix.sizeimage;
    if (size == 0 || size < needed_size()) return fail(EINVAL);
    if (buffers_.size() >= kMaxBuffers) return fail(ENOBUFS);
    const uint32_t count = std::min<uint32_t>(create->count, kMaxBuffers - static_cast<uint32_t>(buffers_.size()));
    if (!add_buffers(count, size, create->memory)) return fail(ENOMEM);
    owner_ = &file;
    create->count = count;
    return 0;
}

void V4l2_Capture::describe(uint32_t index, v4l2_buffer& buffer) const {
    const Buffer& b = buffers_[index];
    memset(&buffer, 0, sizeof(buffer));
    buffer.index = index;
    buffer.type = buffer_type();
    buffer.memory = memory_;
    if (memory_ == V4L2_MEMORY_USERPTR)
        buffer.m.userptr = b.userptr;
    else if (memory_ == V4L2_MEMORY_DMABUF)
        buffer.m.fd = b.dmabuf_fd;
    else
        buffer.m.offset = static_cast<uint32_t>(b.offset);
    buffer.length = b.length;
    buffer.field = role_ == Role::Metadata ? V4L2_FIELD_ANY : V4L2_FIELD_NONE;
    buffer.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (b.mapped) buffer.flags |= V4L2_BUF_FLAG_MAPPED;
    if (b.state == Buffer_State::Queued) buffer.flags |= V4L2_BUF_FLAG_QUEUED;
    if (b.state == Buffer_State::Done) buffer.flags |= V4L2_BUF_FLAG_DONE;
    if (b.state != Buffer_State::Queued) {
        buffer.bytesused = b.bytesused;
        buffer.sequence = b.sequence;
        buffer.timestamp = to_timeval(b.timestamp_ns);
        if (b.error) buffer.flags |= V4L2_BUF_FLAG_ERROR;
    }
}

int V4l2_Capture::querybuf(Open_File& file, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!queue_type(buffer->type)) return fail(EINVAL);
    // Anyone may query vb2's own queue's buffers.
    if (role_ == Role::Video && !privileged(file)) return fail(EBUSY);
    if (buffer->index >= buffers_.size()) return fail(EINVAL);
    describe(buffer->index, *buffer);
    return 0;
}

int V4l2_Capture::qbuf(Open_File& file, void* arg, const Caller_Context& caller) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!queue_type(buffer->type)) return fail(EINVAL);
    if (!privileged(file)) return fail(EBUSY);
    if (buffers_.empty() || buffer->memory != memory_ ||
        buffer->index >= buffers_.size())
        return fail(EINVAL);
    Buffer& b = buffers_[buffer->index];
    if (b.state != Buffer_State::Dequeued) return fail(EINVAL);
    if (memory_ == V4L2_MEMORY_USERPTR) {
        // vb2 wants room for a frame of the buffer's size and pins the pages: memory that is
        // not the program's fails there.
        if (buffer->length < needed_size()) return fail(EINVAL);
        const bool reachable = stage_userptr_ ? caller.memory_ok
                                              : user_memory_ok(reinterpret_cast<void*>(buffer->m.userptr), buffer->length, true);
        if (!reachable) return fail(EFAULT);
        if (stage_userptr_ && b.staging.size() < buffer->length) {
            b.staging = Buffer_Memory(buffer->length);
            if (!b.staging.ok()) return fail(ENOMEM);
        }
        b.userptr = buffer->m.userptr;
        b.length = buffer->length;
    }
    if (memory_ == V4L2_MEMORY_DMABUF) {
        // As vb2: a length of 0 is the whole DMABUF; it must hold a frame; the same DMABUF
        // queued again keeps its mapping.
        const int fd = buffer->m.fd;
        if (!b.imported.same_as(fd) || (buffer->length != 0 && buffer->length > b.imported.size())) {
            Imported_Memory imported(fd, buffer->length);
            if (!imported.ok()) return fail(EINVAL);
            b.imported = std::move(imported);
        }
        const uint32_t length = buffer->length != 0 ? buffer->length : static_cast<uint32_t>(b.imported.size());
        if (length < needed_size()) return fail(EINVAL);
        b.length = length;
        b.dmabuf_fd = caller.dmabuf_fd >= 0 ? caller.dmabuf_fd : fd;
    }
    b.state = Buffer_State::Queued;
    b.queued_real_ns = real_monotonic_ns();
    queued_.push_back(buffer->index);
    describe(buffer->index, *buffer);
    return 0;
}

int V4l2_Capture::dqbuf(Open_File& file, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!queue_type(buffer->type)) return fail(EINVAL);
    if (!privileged(file)) return fail(EBUSY);
    if (buffers_.empty() || buffer->memory != memory_) return fail(EINVAL);
    Virtual_Clock& clock = Virtual_Clock::instance();
    // As vb2 waits: until a buffer is done, the stream stops (another thread's stream-off or
    // close: EINVAL) or the camera leaves (EIO). With nothing queued only another thread can
    // end the wait.
    Waiting_Call waiting(file);
    int error = 0;
    while (done_.empty()) {
        if (disconnected_) {
            error = EIO;
            break;
        }
        if (!streaming_) {
            error = EINVAL;
            break;
        }
        // The descriptor's own flags: a client may have switched O_NONBLOCK with fcntl.
        if ((fcntl(file.fd, F_GETFL) & O_NONBLOCK) != 0) {
            error = EAGAIN;
            break;
        }
        uint64_t now = clock.now_ns();
        if (role_ == Role::Metadata || queued_.empty() || !wait_unlocked) {
            // Nothing comes of itself: the capture node's stream (or another thread) must act.
            if (!wait_unlocked) {  // no one else can queue or stop: the wait would never end
                error = EIO;
                break;
            }
            wait_unlocked(UINT64_MAX);
        } else if (next_frame_ns_ > now) {
            if (clock.is_virtual())
                clock.pause(next_frame_ns_ - now);
            else
                wait_unlocked(next_frame_ns_ - now);
        }
        advance();
    }
    if (error != 0) return fail(error);
    uint32_t index = done_.front();
    done_.pop_front();
    buffers_[index].state = Buffer_State::Dequeued;
    describe(index, *buffer);
    return 0;
}

int V4l2_Capture::streamon(Open_File& file, void* arg) {
    if (!privileged(file)) return fail(EBUSY);
    if (!queue_type(*static_cast<uint32_t*>(arg))) return fail(EINVAL);
    if (buffers_.empty()) return fail(EINVAL);
    if (streaming_) return 0;
    streaming_ = true;
    sequence_ = 0;
    ready_frame_ns_ = 0;
    next_frame_ns_ = Virtual_Clock::instance().now_ns() + frame_period_ns();
    stamp_offset_ns_ = Virtual_Clock::instance().is_virtual()
                           ? static_cast<int64_t>(real_monotonic_ns()) - static_cast<int64_t>(Virtual_Clock::instance().now_ns())
                           : 0;
    return 0;
}

int V4l2_Capture::streamoff(Open_File& file, void* arg) {
    if (!privileged(file)) return fail(EBUSY);
    if (!queue_type(*static_cast<uint32_t*>(arg))) return fail(EINVAL);
    stop_stream();
    return 0;
}

int V4l2_Capture::expbuf(Open_File& file, void* arg) {
    auto* request = static_cast<v4l2_exportbuffer*>(arg);
    if (!privileged(file)) return fail(EBUSY);
    // vb2 exports MMAP buffers only, one plane, with no flags beyond close-on-exec and access.
    if (memory_ != V4L2_MEMORY_MMAP || (request->flags & ~static_cast<uint32_t>(O_CLOEXEC | O_ACCMODE)) != 0 ||
        !queue_type(request->type) || request->index >= buffers_.size() || request->plane != 0)
        return fail(EINVAL);
    const int fd = buffers_[request->index].memory.export_fd(static_cast<int>(request->flags));
    if (fd < 0) return -1;
    request->fd = fd;
    memset(request->reserved, 0, sizeof(request->reserved));
    return 0;
}

int V4l2_Capture::buffer_memory_fd(off_t offset) const {
    if (memory_ != V4L2_MEMORY_MMAP || offset < 0) return -1;
    for (const auto& buffer : buffers_)
        if (buffer.offset == static_cast<size_t>(offset)) return buffer.memory.fd();
    return -1;
}

uint32_t V4l2_Capture::buffer_caps() const {
    return kBufferCaps | (imports_dmabuf(role_) ? V4L2_BUF_CAP_SUPPORTS_DMABUF : 0);
}

bool V4l2_Capture::offered_memory(uint32_t memory) const {
    return known_memory(memory) || (memory == V4L2_MEMORY_DMABUF && imports_dmabuf(role_));
}

int V4l2_Capture::staging_memory_fd(uint32_t index) const {
    if (memory_ != V4L2_MEMORY_USERPTR || index >= buffers_.size() || !buffers_[index].staging.ok()) return -1;
    return buffers_[index].staging.fd();
}

void* V4l2_Capture::mmap(Open_File&, void* addr, size_t length, int prot, int flags, off_t offset) {
    // vb2 maps only shared, only MMAP buffers, and only whole buffers at the offsets it handed out.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Buffer* found = nullptr;
    for (auto& buffer : buffers_)
        if (memory_ == V4L2_MEMORY_MMAP && offset >= 0 && buffer.offset == static_cast<size_t>(offset))
            found = &buffer;
    if (!(flags & MAP_SHARED) || length == 0 || found == nullptr ||
        length > (found->length + page - 1) / page * page) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* mapping = raw_mmap(addr, length, prot, flags, found->memory.fd(), 0);
    if (mapping == MAP_FAILED) return MAP_FAILED;
    found->mapped = true;
    return mapping;
}

void V4l2_Capture::on_close(Open_File& file) {
    files_.erase(std::remove(files_.begin(), files_.end(), &file), files_.end());
    if (valid_priority(file.priority)) --priorities_->count[file.priority];
    file.priority = V4L2_PRIORITY_UNSET;
    if (owner_ != &file) return;
    stop_stream();
    free_buffers();
    owner_ = nullptr;
}

void V4l2_Capture::disconnect() {
    disconnected_ = true;
    stop_stream();
    free_buffers();  // client mappings keep their pages
    owner_ = nullptr;
}

void V4l2_Capture::on_time() {
    advance();
    arm_readiness();
}

// ---- frames --------------------------------------------------------------------------------

bool V4l2_Capture::waited_for_frame() const {
    if (owner_ == nullptr || !done_.empty() || queued_.empty()) return false;
    pollfd ready{owner_->fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

void V4l2_Capture::advance() {
    if (!streaming_ || role_ == Role::Metadata) return;  // its records come with the video frames
    Virtual_Clock& clock = Virtual_Clock::instance();
    // A client that polled until its descriptor turned readable has waited for the frame in
    // real time; on the virtual clock that wait brings the frame's time.
    if (clock.is_virtual() && waited_for_frame() && next_frame_ns_ > clock.now_ns())
        clock.pause(next_frame_ns_ - clock.now_ns());
    const uint64_t now = clock.now_ns();
    const uint64_t period = frame_period_ns();
    while (next_frame_ns_ <= now) {
        if (queued_.empty()) {
            // Every frame until now finds no buffer and is dropped; only the count moves on.
            uint64_t missed = (now - next_frame_ns_) / period + 1;
            sequence_ += static_cast<uint32_t>(missed);
            next_frame_ns_ += missed * period;
            break;
        }
        uint32_t index = queued_.front();
        queued_.pop_front();
        fill(index, next_frame_ns_);
        done_.push_back(index);
        next_frame_ns_ += period;
    }
}

// A frame due at `due_ns` on the camera's clock, stamped on the programs' one: never before the
// buffer was queued (in the microseconds a timestamp carries), and a frame period after the
// last frame while the programs' clock does not outrun the camera's.
uint64_t V4l2_Capture::program_stamp(uint64_t due_ns, uint64_t queued_real_ns) {
    const int64_t stamp = static_cast<int64_t>(due_ns) + stamp_offset_ns_;
    const int64_t earliest = static_cast<int64_t>((queued_real_ns + 999) / 1000 * 1000);
    if (stamp < earliest) {
        stamp_offset_ns_ += earliest - stamp;
        return static_cast<uint64_t>(earliest);
    }
    return static_cast<uint64_t>(stamp);
}

// Puts the bytes where the buffer's kind of memory wants them; false where the program's own
// memory (USERPTR in this process) could not take them.
bool V4l2_Capture::deliver(Buffer& b, const std::vector<uint8_t>& bytes_in) {
    const size_t bytes = std::min<size_t>(bytes_in.size(), b.length);
    bool written = true;
    if (memory_ == V4L2_MEMORY_USERPTR && b.staging.ok())
        memcpy(b.staging.data(), bytes_in.data(), bytes);  // the client copies it at the dequeue
    else if (memory_ == V4L2_MEMORY_USERPTR)
        written = copy_to_user(kOwnProcess, reinterpret_cast<void*>(b.userptr), bytes_in.data(), bytes);
    else if (memory_ == V4L2_MEMORY_DMABUF)
        memcpy(b.imported.data(), bytes_in.data(), bytes);
    else
        memcpy(b.memory.data(), bytes_in.data(), bytes);
    b.state = Buffer_State::Done;
    b.bytesused = written ? static_cast<uint32_t>(bytes) : 0;
    return written;
}

void V4l2_Capture::fill(uint32_t index, uint64_t due_ns) {
    Buffer& b = buffers_[index];
    const Format_Row* row = format_row(pixelformat_);
    const std::vector<uint8_t> frame = source_.render(row->frame, width_, height_, sequence_);
    const bool written = deliver(b, frame);
    b.error = !written || frame.empty() || frame.size() > b.length;
    b.sequence = sequence_++;
    b.timestamp_ns = program_stamp(due_ns, b.queued_real_ns);
    if (metadata_ != nullptr) metadata_->record_frame(b.timestamp_ns, b.sequence, b.error);
}

void V4l2_Capture::record_frame(uint64_t stamp_ns, uint32_t sequence, bool error) {
    if (!streaming_ || queued_.empty()) return;
    const uint32_t index = queued_.front();
    queued_.pop_front();
    Buffer& b = buffers_[index];
    // struct uvc_meta_buf: the time of the payload, the USB frame number (11 bits), then the
    // payload header (its length, its flags with the frame id toggling per frame).
    std::vector<uint8_t> record(kMetaRecordHead + 2, 0);
    for (int i = 0; i < 8; ++i) record[i] = static_cast<uint8_t>(stamp_ns >> (8 * i));
    record[8] = static_cast<uint8_t>(sequence);
    record[9] = static_cast<uint8_t>((sequence >> 8) & 0x07);
    record[10] = 2;
    record[11] = static_cast<uint8_t>(0x82 | (sequence & 1));
    record[12] = 2;
    record[13] = record[11];
    const bool written = deliver(b, record);
    b.error = error || !written;
    // As the video buffer it came with.
    b.sequence = sequence;
    b.timestamp_ns = stamp_ns;
    done_.push_back(index);
    arm_readiness();
}

void V4l2_Capture::arm_readiness() {
    if (owner_ == nullptr) return;
    itimerspec when{};
    int flags = 0;
    Virtual_Clock& clock = Virtual_Clock::instance();
    if (!done_.empty()) {
        when.it_value.tv_nsec = 1;  // readable now
    } else if (streaming_ && !queued_.empty() && role_ == Role::Video) {
        if (clock.is_virtual()) {
            // The real time until the frame is due: a poller waits that long, and advance()
            // then moves the virtual clock to the frame (a program's pauses may come first).
            // The deadline is set once per frame, so a client that keeps asking (EAGAIN) does
            // not push it back; a pause that brings the frame nearer brings it forward.
            uint64_t real_now = real_monotonic_ns();
            uint64_t wait = next_frame_ns_ > clock.now_ns() ? next_frame_ns_ - clock.now_ns() : 1;
            if (ready_frame_ns_ != next_frame_ns_ || real_now + wait < ready_real_ns_)
                ready_real_ns_ = real_now + wait;
            ready_frame_ns_ = next_frame_ns_;
            when.it_value.tv_sec = static_cast<time_t>(ready_real_ns_ / 1000000000ull);
            when.it_value.tv_nsec = static_cast<long>(ready_real_ns_ % 1000000000ull);
            flags = TFD_TIMER_ABSTIME;
        } else {
            when.it_value.tv_sec = static_cast<time_t>(next_frame_ns_ / 1000000000ull);
            when.it_value.tv_nsec = static_cast<long>(next_frame_ns_ % 1000000000ull);
            flags = TFD_TIMER_ABSTIME;
        }
    }
    // Setting the timer also clears expirations it counted before: disarmed means not readable.
    timerfd_settime(owner_->fd, flags, &when, nullptr);
}

}  // namespace vcam
