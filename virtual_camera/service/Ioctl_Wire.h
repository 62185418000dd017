// An ioctl's argument on its way to the service and back: the argument as the request's size
// says, and the one buffer it points to where the driver reads one (the extension-unit query's
// data, the extended controls' array). Each piece travels with what the caller's memory allowed
// (nothing, reading, reading and writing), so that the driver's own pointer checks give the
// same EFAULT as in the caller's process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vcam {

enum class Memory_Access : uint8_t { None, Read, Read_Write };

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
    };
    unsigned long request_;
    std::vector<Piece> pieces_;
    std::vector<uint8_t> payload_;
};

// The service's side: the pieces rebuilt in the service's memory, pointers rewired.
class Ioctl_Inbound {
public:
    Ioctl_Inbound(unsigned long request, const std::vector<uint8_t>& payload, void* caller_arg);
    ~Ioctl_Inbound();
    Ioctl_Inbound(const Ioctl_Inbound&) = delete;
    Ioctl_Inbound& operator=(const Ioctl_Inbound&) = delete;
    bool valid() const { return valid_; }
    void* arg() const { return arg_; }
    // The writable pieces after the driver's call.
    std::vector<uint8_t> answer() const;

private:
    struct Piece {
        uint8_t* where = nullptr;
        uint32_t size = 0;
        Memory_Access access = Memory_Access::None;
        std::vector<uint8_t> writable;
        void* mapping = nullptr;  // a read-only copy
        size_t mapping_size = 0;
    };
    bool build(Piece& piece, const uint8_t*& cursor, const uint8_t* end);
    std::vector<Piece> pieces_;
    void* arg_ = nullptr;
    bool valid_ = false;
};

}  // namespace vcam
