// The camera service's messages: one request and one answer per call, as datagrams of a Unix
// sequenced-packet socket, a descriptor riding along where the answer hands one over (an open
// node's readiness descriptor, the buffers' shared memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

enum class Wire_Op : uint32_t {
    Hello_Process = 1,  // a process joins: its connection lives as long as the process
    Hello_Thread,       // a thread's call connection, of the process named by `a` (its token)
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
    Lockf,         // a record lock on the node (lockf), `a` its command, `b` its length
};

struct Wire_Request {
    Wire_Op op{};
    int32_t handle = -1;  // the service's descriptor of an open file
    int64_t a = 0, b = 0, c = 0, d = 0;
    std::vector<uint8_t> payload;
    int fd = -1;  // a descriptor sent with the request (a DMABUF to import; the receiver owns its copy)
};

struct Wire_Answer {
    int64_t result = 0;
    int32_t error = 0;  // errno when result says failure
    std::vector<uint8_t> payload;
    int fd = -1;  // a descriptor sent with the answer (the receiver owns its copy)
    bool fd_owned = false;  // the sender closes its `fd` once sent
};

// Raw system calls: the interposer stands in for the C library's socket calls, and a
// cancellation point here would unwind a thread in the middle of a call.
bool wire_send(int socket, const void* header, size_t header_size, const std::vector<uint8_t>& payload,
               int fd = -1);
// The whole datagram into `message`; a received descriptor into `fd`. False at end or error.
bool wire_receive(int socket, std::vector<uint8_t>& message, int* fd = nullptr);

bool send_request(int socket, const Wire_Request& request);
bool receive_request(int socket, Wire_Request& request);
bool send_answer(int socket, const Wire_Answer& answer);
bool receive_answer(int socket, Wire_Answer& answer);

// A connected socket to the service listening at `path` (-1 with errno set).
int wire_connect(const std::string& path);

}  // namespace vcam
