// SPDX-License-Identifier: LicenseRef-zelkora
// Marshalling of ioctl arguments between a client process and the camera service.
#include "service/Ioctl_Wire.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/Unique_Fd.h"
#include "driver/Remote_Caller.h"
#include "driver/User_Memory.h"

namespace vcam {

namespace {

// Larger pieces than any the driver accepts travel as unreadable: the driver refuses them anyway.
constexpr size_t kMaxPiece = 1 << 20;

Memory_Access probe(void* p, size_t size) {
    // Reading is tested before writing: a piece that cannot be read counts as None, even if it
    // could be written.
    if (size > kMaxPiece || !user_memory_ok(p, size, false)) return Memory_Access::None;
    return user_memory_ok(p, size, true) ? Memory_Access::Read_Write : Memory_Access::Read;
}

// How many bytes from p on can be written, up to `most`, as the process's mappings say. Found
// without touching the memory: another thread of the caller may be using it.
size_t writable_run(uint8_t* p, size_t most) {
    const zelkora::Unique_Fd fd(
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC)));
    if (!fd.valid()) return 0;
    std::string maps;
    char chunk[4096];
    for (ssize_t n; (n = syscall(SYS_read, fd.get(), chunk, sizeof(chunk))) > 0;)
        maps.append(chunk, static_cast<size_t>(n));
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t want = at + most;
    // The mappings come in address order: follow adjacent writable ones from p on.
    for (size_t line = 0; line < maps.size() && at < want;) {
        size_t next = maps.find('\n', line);
        if (next == std::string::npos) next = maps.size();
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (sscanf(maps.c_str() + line, "%lx-%lx %4s", &start, &end, perms) == 3 && start <= at && at < end) {
            if (perms[0] != 'r' || perms[1] != 'w') break;
            at = end;
        }
        line = next + 1;
    }
    return std::min<size_t>(at - reinterpret_cast<uintptr_t>(p), most);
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
    pieces_.push_back({bytes, static_cast<uint32_t>(size), probe(arg, size), false});
    if (size > 0 && pieces_[0].access != Memory_Access::None) {
        for (const Pointer_Field& field : pointer_fields(request, bytes)) {
            if (field.offset + sizeof(void*) > size) continue;
            uint8_t* target;
            memcpy(&target, bytes + field.offset, sizeof(target));
            if (target == nullptr) {
                pieces_.push_back({target, 0, Memory_Access::Absent, false});
            } else if (field.sized_by_driver) {
                const size_t run = writable_run(target, std::min(field.size, kMaxDriverSizedRun));
                pieces_.push_back({target, static_cast<uint32_t>(run),
                                   run > 0 ? Memory_Access::Read_Write : Memory_Access::None, true});
            } else {
                pieces_.push_back(
                    {target, static_cast<uint32_t>(field.size), probe(target, field.size), false});
            }
        }
    }
    for (const Piece& piece : pieces_) {
        payload_.push_back(static_cast<uint8_t>(piece.access));
        payload_.push_back(piece.exact_end ? 1 : 0);
        put(payload_, &piece.size, sizeof(piece.size));
        // An array the driver only fills travels as its room alone: the caller's bytes there
        // are none of the driver's business (nor, past the records, of this process's).
        if ((piece.access == Memory_Access::Read || piece.access == Memory_Access::Read_Write) &&
            !piece.exact_end)
            put(payload_, piece.where, piece.size);
    }
}

void Ioctl_Outbound::apply(const std::vector<uint8_t>& answer) const {
    // Pointed-to pieces travel only with an argument that could be read.
    const std::vector<Pointer_Field> fields =
        pieces_.size() > 1 ? pointer_fields(request_, pieces_[0].where) : std::vector<Pointer_Field>{};
    size_t at = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (piece.access != Memory_Access::Read_Write || piece.size == 0) continue;
        size_t size = piece.size;
        if (piece.exact_end) {
            uint32_t filled;
            if (at + sizeof(filled) > answer.size()) return;
            memcpy(&filled, answer.data() + at, sizeof(filled));
            at += sizeof(filled);
            size = std::min<size_t>(filled, piece.size);
        }
        if (at + size > answer.size()) return;
        const uint8_t* from = answer.data() + at;
        at += size;
        if (i == 0) {
            if (!(_IOC_DIR(request_) & _IOC_READ)) continue;
            // The caller's own pointers stay in its argument, not the service's.
            std::vector<uint8_t> copy(from, from + piece.size);
            for (const Pointer_Field& field : fields)
                if (field.offset + sizeof(void*) <= piece.size)
                    memcpy(copy.data() + field.offset, piece.where + field.offset, sizeof(void*));
            memcpy(piece.where, copy.data(), piece.size);
        } else {
            if (i - 1 < fields.size() && !fields[i - 1].copied_out) continue;
            memcpy(piece.where, from, size);
        }
    }
}

bool Ioctl_Inbound::build(Piece& piece, const uint8_t*& cursor, const uint8_t* end) {
    if (end - cursor < 6) return false;
    piece.access = static_cast<Memory_Access>(*cursor++);
    piece.exact_end = *cursor++ != 0;
    const bool exact_end = piece.exact_end;
    memcpy(&piece.size, cursor, sizeof(piece.size));
    cursor += sizeof(piece.size);
    if (piece.access == Memory_Access::None) {
        piece.where = no_access_page();
        return true;
    }
    if (piece.access == Memory_Access::Absent) {
        piece.where = nullptr;
        return piece.size == 0;
    }
    if (piece.access != Memory_Access::Read && piece.access != Memory_Access::Read_Write) return false;
    const size_t carried = exact_end ? 0 : piece.size;
    if (piece.size > std::max(kMaxPiece, kMaxDriverSizedRun) || static_cast<size_t>(end - cursor) < carried)
        return false;
    // The copy ends where a page nothing may touch begins, so that the driver's checks and
    // copies stop where the caller's memory did. Arguments the driver reads as records keep
    // their alignment; arrays it only copies into end on the caller's last byte.
    const size_t span = exact_end ? piece.size : (piece.size + 15) / 16 * 16;
    const size_t pages = (span + 4095) / 4096;
    piece.mapping_size = (pages + 1) * 4096;
    piece.mapping = reinterpret_cast<void*>(syscall(
        SYS_mmap, nullptr, piece.mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (piece.mapping == MAP_FAILED) {
        piece.mapping = nullptr;
        return false;
    }
    auto* base = static_cast<uint8_t*>(piece.mapping);
    syscall(SYS_mprotect, base + pages * 4096, 4096, PROT_NONE);
    piece.where = base + pages * 4096 - span;
    memcpy(piece.where, cursor, carried);  // a room alone stays as mapped, zeros
    if (piece.access == Memory_Access::Read) syscall(SYS_mprotect, base, pages * 4096, PROT_READ);
    cursor += carried;
    return true;
}

Ioctl_Inbound::Ioctl_Inbound(unsigned long request, const std::vector<uint8_t>& payload, void* caller_arg) {
    const uint8_t* cursor = payload.data();
    const uint8_t* end = cursor + payload.size();
    pieces_.emplace_back();
    if (!build(pieces_[0], cursor, end)) return;
    const std::vector<Pointer_Field> fields =
        cursor < end ? pointer_fields(request, pieces_[0].where) : std::vector<Pointer_Field>{};
    pieces_.reserve(1 + fields.size());  // the argument's place stays where `main` refers
    const Piece& main = pieces_[0];
    // A request without argument bytes passes the caller's value on untouched.
    arg_ = main.size == 0 && _IOC_DIR(request) == _IOC_NONE ? caller_arg : main.where;
    if (cursor < end) {
        for (const Pointer_Field& field : fields) {
            if (cursor == end) break;
            if (field.offset + sizeof(void*) > main.size) return;
            pieces_.emplace_back();
            if (!build(pieces_.back(), cursor, end)) return;
            uint8_t* target = pieces_.back().where;
            // The argument may be a read-only copy: the pointer goes in before it is locked.
            if (main.access == Memory_Access::Read)
                syscall(SYS_mprotect, main.mapping, main.mapping_size - 4096, PROT_READ | PROT_WRITE);
            memcpy(main.where + field.offset, &target, sizeof(target));
            if (main.access == Memory_Access::Read)
                syscall(SYS_mprotect, main.mapping, main.mapping_size - 4096, PROT_READ);
        }
    }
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
    for (const Piece& piece : pieces_) {
        if (piece.access != Memory_Access::Read_Write) continue;
        if (!piece.exact_end) {
            put(out, piece.where, piece.size);
            continue;
        }
        // The caller's bytes past what the driver filled may have changed since: they stay its own.
        uint32_t filled = 0;
        for (const auto& [to, n] : copies_) {
            const auto* start = static_cast<const uint8_t*>(to);
            if (start < piece.where || start >= piece.where + piece.size) continue;
            filled = std::max(filled,
                              static_cast<uint32_t>(std::min<size_t>(start - piece.where + n, piece.size)));
        }
        put(out, &filled, sizeof(filled));
        put(out, piece.where, filled);
    }
    return out;
}

}  // namespace vcam
