// SPDX-License-Identifier: LicenseRef-zelkora
// An ioctl's argument on its way to the service and back: the argument as the request's size
// says, and the buffers it points to where the driver reads or fills them (as the driver's
// pointer_fields name them). Each piece travels with what the caller's memory allowed (nothing,
// reading, reading and writing), so that the driver's own pointer checks give the same EFAULT
// as in the caller's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "driver/Caller_Context.h"

namespace vcam {

// Absent: a null pointer, which the driver sees as null.
enum class Memory_Access : uint8_t { None, Read, Read_Write, Absent };

// The caller's side.
class Ioctl_Outbound {
public:
    Ioctl_Outbound(unsigned long request, void* arg);
    const std::vector<uint8_t>& payload() const { return payload_; }
    // Writes the driver's answer into the caller's memory, as the kernel copies out.
    void apply(const std::vector<uint8_t>& answer) const;

private:
    struct Piece {
        uint8_t* where;
        uint32_t size;
        Memory_Access access;
        bool exact_end;  // the copy ends on the caller's last byte
    };
    unsigned long request_;
    std::vector<Piece> pieces_;
    std::vector<uint8_t> payload_;
};

// The service's side: the pieces rebuilt in the service's memory, pointers rewired. The driver's
// copies to the caller's memory in a call given its caller() are noted.
class Ioctl_Inbound {
public:
    Ioctl_Inbound(unsigned long request, const std::vector<uint8_t>& payload, void* caller_arg);
    ~Ioctl_Inbound();
    Ioctl_Inbound(const Ioctl_Inbound&) = delete;
    Ioctl_Inbound& operator=(const Ioctl_Inbound&) = delete;
    bool valid() const { return valid_; }
    void* arg() const { return arg_; }
    // The caller as the driver's entry takes it, noting the copies into the pieces.
    Caller_Context& caller() { return caller_; }
    // The writable pieces after the driver's call (of an array the driver alone knows the
    // length of, its length and the bytes the driver filled).
    std::vector<uint8_t> answer() const;

private:
    struct Piece {
        uint8_t* where = nullptr;
        uint32_t size = 0;
        Memory_Access access = Memory_Access::None;
        void* mapping = nullptr;  // the copy, a page nothing may touch after it
        size_t mapping_size = 0;
        bool exact_end = false;  // an array only the driver knows the length of
    };
    bool build(Piece& piece, const uint8_t*& cursor, const uint8_t* end);
    std::vector<Piece> pieces_;
    std::vector<std::pair<const void*, size_t>> copies_;  // the driver's copies into the pieces
    Caller_Context caller_{true, -1, &copies_};
    void* arg_ = nullptr;
    bool valid_ = false;
};

}  // namespace vcam
