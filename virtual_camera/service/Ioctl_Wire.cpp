// Marshalling of ioctl arguments between a client process and the camera service.
#include "service/Ioctl_Wire.h"

#include <cstddef>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include "driver/User_Memory.h"

namespace vcam {

namespace {

// Larger pieces than any the driver accepts travel as unreadable: the driver refuses them anyway.
constexpr size_t kMaxPiece = 1 << 20;

// Where a request's argument points to a second buffer, and how long that buffer is.
struct Pointer_Field {
    // Position of the pointer inside the argument, in bytes.
    size_t offset = 0;
    size_t size = 0;
    // False when the buffer is input only, so nothing is written back to the caller.
    bool copied_out = true;
};

// Reads the argument itself, so `arg` must be readable and as large as the request's struct. The
// struct is copied out first because `arg` may point at unaligned bytes.
bool pointer_field(unsigned long request, const uint8_t* arg, Pointer_Field& field) {
    if (request == UVCIOC_CTRL_QUERY) {
        uvc_xu_control_query q;
        memcpy(&q, arg, sizeof(q));
        field.offset = offsetof(uvc_xu_control_query, data);
        field.size = q.size;
        // UVC_SET_CUR sends data to the device; the other queries fill the buffer.
        field.copied_out = q.query != UVC_SET_CUR;
        return true;
    }
    if (request == VIDIOC_G_EXT_CTRLS || request == VIDIOC_S_EXT_CTRLS || request == VIDIOC_TRY_EXT_CTRLS) {
        v4l2_ext_controls c;
        memcpy(&c, arg, sizeof(c));
        field.offset = offsetof(v4l2_ext_controls, controls);
        // Widened before the multiplication, so that a large count does not wrap at 32 bits. Three
        // controls of 20 bytes each give 60.
        field.size = static_cast<size_t>(c.count) * sizeof(v4l2_ext_control);
        return true;
    }
    return false;
}

Memory_Access probe(void* p, size_t size) {
    // Reading is tested before writing: a piece that cannot be read counts as None, even if it
    // could be written.
    if (size > kMaxPiece || !user_memory_ok(p, size, false)) return Memory_Access::None;
    return user_memory_ok(p, size, true) ? Memory_Access::Read_Write : Memory_Access::Read;
}

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    out.insert(out.end(), bytes, bytes + n);
}

// One page nothing may touch: an unreadable piece points here, so the driver's check fails.
uint8_t* no_access_page() {
    // Mapped once, on first use, and shared by all requests; it is never unmapped, so a piece may
    // point to it at any time.
    static void* page = reinterpret_cast<void*>(
        syscall(SYS_mmap, nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return static_cast<uint8_t*>(page);
}

}  // namespace

Ioctl_Outbound::Ioctl_Outbound(unsigned long request, void* arg) : request_(request) {
    const size_t size = _IOC_DIR(request) == _IOC_NONE ? 0 : _IOC_SIZE(request);
    auto* bytes = static_cast<uint8_t*>(arg);
    // A request without a direction has no argument struct to copy, so its piece has size 0.
    pieces_.push_back({bytes, static_cast<uint32_t>(size), probe(arg, size)});
    Pointer_Field field;
    // The pointer can be followed only when the argument holding it is readable.
    if (size > 0 && pieces_[0].access != Memory_Access::None && pointer_field(request, bytes, field)) {
        uint8_t* target;
        memcpy(&target, bytes + field.offset, sizeof(target));
        pieces_.push_back({target, static_cast<uint32_t>(field.size), probe(target, field.size)});
    }
    for (const Piece& piece : pieces_) {
        // Each piece is one access byte, four size bytes and then its contents, which are left out
        // for None. An extension-unit query of 16 bytes with 4 bytes of data takes 5 + 16 + 5 + 4
        // = 30. Ioctl_Inbound::build reads the same layout.
        payload_.push_back(static_cast<uint8_t>(piece.access));
        put(payload_, &piece.size, sizeof(piece.size));
        if (piece.access != Memory_Access::None) put(payload_, piece.where, piece.size);
    }
}

// Walks the pieces in the order in which Ioctl_Inbound::answer wrote them. The answer carries no
// sizes, so both sides must pick the same pieces: the Read_Write ones.
void Ioctl_Outbound::apply(const std::vector<uint8_t>& answer) const {
    size_t at = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (piece.access != Memory_Access::Read_Write || piece.size == 0) continue;
        if (at + piece.size > answer.size()) return;
        const uint8_t* from = answer.data() + at;
        // Moved on before the tests below, so that a piece that is not written back still uses up
        // its bytes and the next one starts in the right place.
        at += piece.size;
        if (i == 0) {
            // The kernel copies an argument back only for requests with the read direction.
            if (!(_IOC_DIR(request_) & _IOC_READ)) continue;
            // The caller's own pointer stays in its argument, not the service's.
            Pointer_Field field;
            std::vector<uint8_t> copy(from, from + piece.size);
            if (pieces_.size() > 1 && pointer_field(request_, piece.where, field))
                memcpy(copy.data() + field.offset, piece.where + field.offset, sizeof(void*));
            memcpy(piece.where, copy.data(), piece.size);
        } else {
            Pointer_Field field;
            if (pointer_field(request_, pieces_[0].where, field) && !field.copied_out) continue;
            memcpy(piece.where, from, piece.size);
        }
    }
}

bool Ioctl_Inbound::build(Piece& piece, const uint8_t*& cursor, const uint8_t* end) {
    // The access byte and the four size bytes.
    if (end - cursor < 5) return false;
    piece.access = static_cast<Memory_Access>(*cursor++);
    memcpy(&piece.size, cursor, sizeof(piece.size));
    cursor += sizeof(piece.size);
    // The size is kept but no contents follow, so the cursor is already at the next piece.
    if (piece.access == Memory_Access::None) {
        piece.where = no_access_page();
        return true;
    }
    // Compared with what is left before anything is copied, since the size comes from the message.
    if (static_cast<size_t>(end - cursor) < piece.size) return false;
    if (piece.access == Memory_Access::Read_Write) {
        piece.writable.assign(cursor, cursor + piece.size);
        // A piece of no bytes still needs an address to point at.
        if (piece.writable.empty()) piece.writable.reserve(1);
        piece.where = piece.writable.data();
    } else {
        // Rounded up to whole pages plus one more: 16 bytes give 8192, and 0 bytes still give
        // 4096, as a mapping of length 0 would fail.
        piece.mapping_size = (piece.size + 4095) / 4096 * 4096 + 4096;
        piece.mapping = reinterpret_cast<void*>(syscall(SYS_mmap, nullptr, piece.mapping_size,
                                                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (piece.mapping == MAP_FAILED) {
            // The destructor unmaps whatever is not null, so MAP_FAILED must not stay here.
            piece.mapping = nullptr;
            return false;
        }
        piece.where = static_cast<uint8_t*>(piece.mapping);
        memcpy(piece.where, cursor, piece.size);
        // Locked only after the copy; from here on a write check on this piece fails as it did in
        // the caller.
        syscall(SYS_mprotect, piece.mapping, piece.mapping_size, PROT_READ);
    }
    cursor += piece.size;
    return true;
}

// valid_ stays false on each early return, so a payload that breaks off is refused as a whole.
Ioctl_Inbound::Ioctl_Inbound(unsigned long request, const std::vector<uint8_t>& payload, void* caller_arg) {
    const uint8_t* cursor = payload.data();
    const uint8_t* end = cursor + payload.size();
    pieces_.emplace_back();
    if (!build(pieces_[0], cursor, end)) return;
    Piece& main = pieces_[0];
    // A request without argument bytes passes the caller's value on untouched.
    arg_ = main.size == 0 && _IOC_DIR(request) == _IOC_NONE ? caller_arg : main.where;
    if (cursor < end) {
        // May move the first piece to new storage, so `main` is not to be used from here on. The
        // bytes themselves stay where they are, because a moved vector keeps its buffer, and arg_
        // remains good.
        pieces_.emplace_back();
        if (!build(pieces_[1], cursor, end)) return;
        Pointer_Field field;
        if (!pointer_field(request, pieces_[0].where, field) || field.offset + sizeof(void*) > pieces_[0].size)
            return;
        uint8_t* target = pieces_[1].where;
        // The argument may be a read-only copy: the pointer goes in before it is locked.
        if (pieces_[0].mapping) syscall(SYS_mprotect, pieces_[0].mapping, pieces_[0].mapping_size, PROT_READ | PROT_WRITE);
        memcpy(pieces_[0].where + field.offset, &target, sizeof(target));
        if (pieces_[0].mapping) syscall(SYS_mprotect, pieces_[0].mapping, pieces_[0].mapping_size, PROT_READ);
    }
    // Bytes left over after the second piece make the payload invalid.
    valid_ = cursor == end;
}

// Frees the read-only copies; the writable ones go with their vectors. arg() is dead after this,
// so the object must outlive the driver's call and answer().
Ioctl_Inbound::~Ioctl_Inbound() {
    for (Piece& piece : pieces_)
        if (piece.mapping) syscall(SYS_munmap, piece.mapping, piece.mapping_size);
}

std::vector<uint8_t> Ioctl_Inbound::answer() const {
    std::vector<uint8_t> out;
    for (const Piece& piece : pieces_)
        if (piece.access == Memory_Access::Read_Write) put(out, piece.where, piece.size);
    return out;
}

}  // namespace vcam
