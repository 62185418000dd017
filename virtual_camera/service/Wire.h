// SPDX-License-Identifier: LicenseRef-zelkora
// The camera service's messages: one request and one answer per call, as datagrams of a Unix
// sequenced-packet socket, a descriptor riding along where a call hands one over. A request is
// a header (the wire's version, the operation, the size of its fields), the operation's own
// fields and bytes of a length of their own (a path, an ioctl's argument); an answer is the
// call's result, its errno and bytes. The wire moves these; what they mean to the driver is
// the driver's (driver/Remote_Caller.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "base/Unique_Fd.h"

namespace vcam {

using zelkora::Unique_Fd;

// Any change to the messages below makes a new version: a client and a service of different
// versions part at the client's first message instead of misreading each other. Every version
// starts its requests with it, and answers with the same header. (Version 1 had untyped fields
// and no version: its first word, the operation of its first message, reads as 1.)
constexpr uint32_t kWireVersion = 2;

enum class Wire_Op : uint32_t {
    Hello_Process = 1,  // a process joins: its connection lives as long as the process
    Hello_Thread,       // a thread's call connection, of a process that has joined
    Owns_Path,
    Open,
    Close,
    Duplicate,
    Transfer,
    Stat_Path,
    Stat_Fd,
    Ioctl,
    Mmap,
    Munmap,
    Flock,
    Pause,
    Event_Signal,  // the open file's event descriptor (readable while an event waits)
    Lockf,         // a record lock on the node (lockf)
};

// Each operation's fields. `handle` is always the service's descriptor of an open file.

struct Hello_Process_Request {  // bytes: the handles it takes over from its parent, int32 each
    static constexpr Wire_Op kOp = Wire_Op::Hello_Process;
    int64_t pid;
    int64_t parent;  // the parent's token (0: none)
};
// The answer's bytes to a Hello_Process: the process's token for its thread connections.
struct Welcome {
    int64_t token;
    uint32_t virtual_clock;  // the session's clock is the virtual one
    uint32_t reserved;
};
struct Hello_Thread_Request {  // no answer: calls follow
    static constexpr Wire_Op kOp = Wire_Op::Hello_Thread;
    int64_t token;
};
struct Owns_Path_Request {  // bytes: the path
    static constexpr Wire_Op kOp = Wire_Op::Owns_Path;
};
struct Open_Request {  // bytes: the path; the answer's descriptor is the program's
    static constexpr Wire_Op kOp = Wire_Op::Open;
    int32_t flags;
};
struct Close_Request {
    static constexpr Wire_Op kOp = Wire_Op::Close;
    int32_t handle;
};
struct Duplicate_Request {
    static constexpr Wire_Op kOp = Wire_Op::Duplicate;
    int32_t handle;
};
struct Transfer_Request {  // read() or write()
    static constexpr Wire_Op kOp = Wire_Op::Transfer;
    int32_t handle;
    uint32_t write;
};
struct Stat_Path_Request {  // bytes: the path, then the caller's struct stat; the answer's: the stat
    static constexpr Wire_Op kOp = Wire_Op::Stat_Path;
};
struct Stat_Fd_Request {  // bytes: the caller's struct stat; the answer's: the stat
    static constexpr Wire_Op kOp = Wire_Op::Stat_Fd;
    int32_t handle;
};
// bytes: the argument as Ioctl_Outbound carries it, and so the answer's. The descriptor: one
// of the caller's the driver needs (Caller_Side); the answer's: one the driver hands over.
struct Ioctl_Request {
    static constexpr Wire_Op kOp = Wire_Op::Ioctl;
    int32_t handle;
    uint32_t memory_ok;  // Caller_Side::memory_ok
    uint64_t request;
    uint64_t caller_arg;  // the argument's address in the caller, for a request that passes it on
};
struct Mmap_Request {  // the answer's descriptor: the buffer's memory, for the caller to map
    static constexpr Wire_Op kOp = Wire_Op::Mmap;
    int32_t handle;
    int32_t prot;
    int32_t flags;
    int32_t reserved;
    uint64_t length;
    int64_t offset;
};
struct Munmap_Request {
    static constexpr Wire_Op kOp = Wire_Op::Munmap;
    uint64_t address;
    uint64_t length;
};
struct Flock_Request {
    static constexpr Wire_Op kOp = Wire_Op::Flock;
    int32_t handle;
    int32_t operation;
};
struct Pause_Request {
    static constexpr Wire_Op kOp = Wire_Op::Pause;
    uint64_t ns;
};
struct Event_Signal_Request {  // the answer's descriptor: a copy of the event descriptor
    static constexpr Wire_Op kOp = Wire_Op::Event_Signal;
    int32_t handle;
};
struct Lockf_Request {
    static constexpr Wire_Op kOp = Wire_Op::Lockf;
    int32_t handle;
    int32_t command;
    int64_t length;
};

// The fields' size on the wire: an operation without fields sends none.
template <typename Fields>
constexpr size_t fields_size() {
    return std::is_empty<Fields>::value ? 0 : sizeof(Fields);
}

// A request as it arrived: its version first, since that says how to read the rest.
struct Wire_Request {
    uint32_t version = 0;
    Wire_Op op{};
    std::vector<uint8_t> fields;
    std::vector<uint8_t> bytes;
    Unique_Fd fd;  // a descriptor sent with the request

    // The operation's fields, when the request is that operation's and of its size.
    template <typename Fields>
    bool read(Fields& out) const {
        static_assert(std::is_trivially_copyable<Fields>::value, "fields travel as bytes");
        if (version != kWireVersion || op != Fields::kOp || fields.size() != fields_size<Fields>())
            return false;
        if (fields_size<Fields>() > 0) memcpy(&out, fields.data(), fields_size<Fields>());
        return true;
    }
};

struct Wire_Answer {
    int64_t result = 0;
    int32_t error = 0;  // errno when result says failure
    std::vector<uint8_t> bytes;
    Unique_Fd fd;  // a descriptor sent with the answer; the receiver gets its own copy
};

// Raw system calls: the interposer stands in for the C library's socket calls, and a
// cancellation point here would unwind a thread in the middle of a call.
bool wire_send(int socket, const std::vector<uint8_t>& header, const std::vector<uint8_t>& bytes,
               int fd = -1);
// The whole datagram into `message`; a received descriptor into `fd`. False at end or error.
bool wire_receive(int socket, std::vector<uint8_t>& message, Unique_Fd* fd = nullptr);

// `fd`: a descriptor to send along (-1: none); the sender keeps its own.
bool send_request_fields(int socket, Wire_Op op, const void* fields, size_t size,
                         const std::vector<uint8_t>& bytes, int fd);
template <typename Fields>
bool send_request(int socket, const Fields& fields, const std::vector<uint8_t>& bytes = {}, int fd = -1) {
    static_assert(std::is_trivially_copyable<Fields>::value, "fields travel as bytes");
    return send_request_fields(socket, Fields::kOp, &fields, fields_size<Fields>(), bytes, fd);
}
// False at end or error, or for a datagram too short to say its version. A request of another
// version arrives with its version alone.
bool receive_request(int socket, Wire_Request& request);
bool send_answer(int socket, const Wire_Answer& answer);
bool receive_answer(int socket, Wire_Answer& answer);

// A connected socket to the service listening at `path` (invalid with errno set).
Unique_Fd wire_connect(const std::string& path);

}  // namespace vcam
