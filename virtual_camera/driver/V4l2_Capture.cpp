// The emulated uvcvideo capture device: format negotiation, videobuf2-style MMAP buffers in a
// memfd, frame timing on the world's clock, readiness through the open file's timerfd.
#include "driver/V4l2_Capture.h"

#include <fcntl.h>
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

int fail(int error) {
    errno = error;
    return -1;
}

// Our own memory and descriptors: the raw system calls keep the interposer out of the way.
void* raw_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}
void raw_munmap(void* addr, size_t length) { syscall(SYS_munmap, addr, length); }
void raw_close(int fd) { syscall(SYS_close, fd); }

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

}  // namespace

V4l2_Capture::V4l2_Capture(const nlohmann::json& config)
    : pixelformat_(V4L2_PIX_FMT_MJPEG), width_(0), height_(0) {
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

const std::vector<V4l2_Capture::Handler_Row>& V4l2_Capture::handlers() {
    static const std::vector<Handler_Row> rows = {
        {VIDIOC_ENUM_FMT, &V4l2_Capture::enum_fmt},
        {VIDIOC_G_FMT, &V4l2_Capture::g_fmt},
        {VIDIOC_S_FMT, &V4l2_Capture::s_fmt},
        {VIDIOC_TRY_FMT, &V4l2_Capture::try_fmt},
        {VIDIOC_ENUM_FRAMESIZES, &V4l2_Capture::enum_framesizes},
        {VIDIOC_ENUM_FRAMEINTERVALS, &V4l2_Capture::enum_frameintervals},
        {VIDIOC_G_PARM, &V4l2_Capture::g_parm},
        {VIDIOC_S_PARM, &V4l2_Capture::s_parm},
        {VIDIOC_ENUMINPUT, &V4l2_Capture::enum_input},
        {VIDIOC_G_INPUT, &V4l2_Capture::g_input},
        {VIDIOC_S_INPUT, &V4l2_Capture::s_input},
        {VIDIOC_REQBUFS, &V4l2_Capture::reqbufs},
        {VIDIOC_QUERYBUF, &V4l2_Capture::querybuf},
        {VIDIOC_QBUF, &V4l2_Capture::qbuf},
        {VIDIOC_DQBUF, &V4l2_Capture::dqbuf},
        {VIDIOC_STREAMON, &V4l2_Capture::streamon},
        {VIDIOC_STREAMOFF, &V4l2_Capture::streamoff},
    };
    return rows;
}

int V4l2_Capture::ioctl(Open_File& file, unsigned long request, void* arg) {
    for (const auto& row : handlers()) {
        if (row.request != request) continue;
        // The ioctl's own size and direction say what the kernel would copy in and out.
        size_t size = _IOC_SIZE(request);
        unsigned direction = _IOC_DIR(request);
        if (direction != _IOC_NONE && !user_memory_ok(arg, size, (direction & _IOC_READ) != 0))
            return fail(EFAULT);
        advance();
        int result = (this->*row.handle)(file, arg);
        int error = errno;
        arm_readiness();
        errno = error;
        return result;
    }
    return fail(ENOTTY);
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
    // uvcvideo refuses a new format while buffers exist: their size was made for the old one.
    if (busy_for(file) || !buffers_.empty()) return fail(EBUSY);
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

int V4l2_Capture::s_input(Open_File&, void* arg) { return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL); }

// ---- buffers -------------------------------------------------------------------------------

bool V4l2_Capture::allocate(uint32_t count) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    buffer_length_ = image_size(pixelformat_, width_, height_);
    buffer_stride_ = static_cast<uint32_t>((buffer_length_ + page - 1) / page * page);
    memory_size_ = static_cast<size_t>(buffer_stride_) * count;
    memfd_ = static_cast<int>(syscall(SYS_memfd_create, "vcam-capture-buffers", MFD_CLOEXEC));
    if (memfd_ < 0) return false;
    if (ftruncate(memfd_, static_cast<off_t>(memory_size_)) != 0) {
        free_buffers();
        return false;
    }
    void* memory = raw_mmap(nullptr, memory_size_, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
    if (memory == MAP_FAILED) {
        free_buffers();
        return false;
    }
    memory_ = static_cast<uint8_t*>(memory);
    buffers_.assign(count, Buffer{});
    return true;
}

void V4l2_Capture::free_buffers() {
    // Client mappings keep the memfd's pages alive on their own, as orphaned vb2 buffers are.
    if (memory_) raw_munmap(memory_, memory_size_);
    if (memfd_ >= 0) raw_close(memfd_);
    memory_ = nullptr;
    memfd_ = -1;
    memory_size_ = 0;
    buffers_.clear();
    queued_.clear();
    done_.clear();
}

void V4l2_Capture::stop_stream() {
    streaming_ = false;
    for (auto& buffer : buffers_) buffer.state = Buffer_State::Dequeued;
    queued_.clear();
    done_.clear();
}

int V4l2_Capture::reqbufs(Open_File& file, void* arg) {
    auto* request = static_cast<v4l2_requestbuffers*>(arg);
    if (!capture_type(request->type) || request->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
    if (busy_for(file) || streaming_) return fail(EBUSY);
    free_buffers();
    owner_ = nullptr;
    request->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    request->flags = 0;
    memset(request->reserved, 0, sizeof(request->reserved));
    if (request->count == 0) return 0;
    uint32_t count = std::min(request->count, kMaxBuffers);
    if (!allocate(count)) return fail(ENOMEM);
    owner_ = &file;
    request->count = count;
    return 0;
}

void V4l2_Capture::describe(uint32_t index, v4l2_buffer& buffer) const {
    const Buffer& b = buffers_[index];
    memset(&buffer, 0, sizeof(buffer));
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.m.offset = index * buffer_stride_;
    buffer.length = buffer_length_;
    buffer.field = V4L2_FIELD_NONE;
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

int V4l2_Capture::querybuf(Open_File&, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (!capture_type(buffer->type) || buffer->index >= buffers_.size()) return fail(EINVAL);
    describe(buffer->index, *buffer);
    return 0;
}

int V4l2_Capture::qbuf(Open_File& file, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (busy_for(file)) return fail(EBUSY);
    if (!capture_type(buffer->type) || buffer->memory != V4L2_MEMORY_MMAP || buffer->index >= buffers_.size())
        return fail(EINVAL);
    Buffer& b = buffers_[buffer->index];
    if (b.state != Buffer_State::Dequeued) return fail(EINVAL);
    b.state = Buffer_State::Queued;
    queued_.push_back(buffer->index);
    describe(buffer->index, *buffer);
    return 0;
}

int V4l2_Capture::dqbuf(Open_File& file, void* arg) {
    auto* buffer = static_cast<v4l2_buffer*>(arg);
    if (busy_for(file)) return fail(EBUSY);
    if (!capture_type(buffer->type) || buffer->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
    if (!streaming_) return fail(EINVAL);
    // The descriptor's own flags: a client may have switched O_NONBLOCK with fcntl.
    bool nonblocking = (fcntl(file.fd, F_GETFL) & O_NONBLOCK) != 0;
    Virtual_Clock& clock = Virtual_Clock::instance();
    while (done_.empty()) {
        if (nonblocking) return fail(EAGAIN);
        // Nothing is queued, so no frame can ever come: a real driver would wait forever.
        if (queued_.empty()) return fail(EIO);
        uint64_t now = clock.now_ns();
        if (next_frame_ns_ > now) {
            if (clock.is_virtual())
                clock.pause(next_frame_ns_ - now);
            else
                Virtual_Clock::real_sleep(next_frame_ns_ - now);
        }
        advance();
    }
    uint32_t index = done_.front();
    done_.pop_front();
    buffers_[index].state = Buffer_State::Dequeued;
    describe(index, *buffer);
    return 0;
}

int V4l2_Capture::streamon(Open_File& file, void* arg) {
    if (!capture_type(*static_cast<uint32_t*>(arg))) return fail(EINVAL);
    if (busy_for(file)) return fail(EBUSY);
    if (buffers_.empty()) return fail(EINVAL);
    if (streaming_) return 0;
    streaming_ = true;
    sequence_ = 0;
    ready_frame_ns_ = 0;
    next_frame_ns_ = Virtual_Clock::instance().now_ns() + frame_period_ns();
    return 0;
}

int V4l2_Capture::streamoff(Open_File& file, void* arg) {
    if (!capture_type(*static_cast<uint32_t*>(arg))) return fail(EINVAL);
    if (busy_for(file)) return fail(EBUSY);
    stop_stream();
    return 0;
}

void* V4l2_Capture::mmap(Open_File&, void* addr, size_t length, int prot, int flags, off_t offset) {
    // vb2 maps only shared, and only whole buffers at the offsets it handed out.
    if (!(flags & MAP_SHARED) || length == 0 || buffer_stride_ == 0 || offset < 0 ||
        offset % buffer_stride_ != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    size_t index = static_cast<size_t>(offset) / buffer_stride_;
    if (index >= buffers_.size() || length > buffer_stride_) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* mapping = raw_mmap(addr, length, prot, flags, memfd_, offset);
    if (mapping == MAP_FAILED) return MAP_FAILED;
    buffers_[index].mapped = true;
    return mapping;
}

void V4l2_Capture::on_close(Open_File& file) {
    if (owner_ != &file) return;
    stop_stream();
    free_buffers();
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
    if (!streaming_) return;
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

void V4l2_Capture::fill(uint32_t index, uint64_t due_ns) {
    Buffer& b = buffers_[index];
    const Format_Row* row = format_row(pixelformat_);
    std::vector<uint8_t> frame = source_.render(row->frame, width_, height_, sequence_);
    uint8_t* memory = memory_ + static_cast<size_t>(index) * buffer_stride_;
    size_t bytes = std::min<size_t>(frame.size(), buffer_length_);
    memcpy(memory, frame.data(), bytes);
    b.state = Buffer_State::Done;
    b.bytesused = static_cast<uint32_t>(bytes);
    b.error = frame.empty() || frame.size() > buffer_length_;
    b.sequence = sequence_++;
    b.timestamp_ns = due_ns;
}

void V4l2_Capture::arm_readiness() {
    if (owner_ == nullptr) return;
    itimerspec when{};
    int flags = 0;
    Virtual_Clock& clock = Virtual_Clock::instance();
    if (!done_.empty()) {
        when.it_value.tv_nsec = 1;  // readable now
    } else if (streaming_ && !queued_.empty()) {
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
