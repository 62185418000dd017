// Datagrams of the camera service's socket, with an optional descriptor (SCM_RIGHTS).
#include "service/Wire.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace vcam {

namespace {

// Carries each request or answer as a single datagram: a fixed header, then the payload, and at
// most one descriptor beside them. The typed functions only pack and unpack the headers; wire_send
// and wire_receive do the transfer. Fields travel in the machine's own layout and byte order, so
// both ends must be built alike. Failure is reported as false, and a closed connection looks the
// same to the caller as an error.
struct Request_Header {
    uint32_t op;
    int32_t handle;
    int64_t a, b, c, d;
};

// `reserved` fills the struct to 16 bytes, so no unset padding goes over the socket.
struct Answer_Header {
    int64_t result;
    int32_t error;
    uint32_t reserved;
};

long raw_sendmsg(int socket, const msghdr* message) {
    long sent;
    // With MSG_NOSIGNAL a peer that has gone gives an error instead of SIGPIPE; a call broken off
    // by a signal is repeated.
    do sent = syscall(SYS_sendmsg, socket, message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

long raw_recvmsg(int socket, msghdr* message, int flags) {
    long got;
    do got = syscall(SYS_recvmsg, socket, message, flags);
    while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

bool wire_send(int socket, const void* header, size_t header_size, const std::vector<uint8_t>& payload, int fd) {
    // Header and payload are gathered into one send, since two sends would make two datagrams. The
    // const_casts only satisfy iovec; sending does not write there.
    iovec parts[2] = {{const_cast<void*>(header), header_size},
                      {const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    // Aligned because a cmsghdr is written into this plain char array.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    return raw_sendmsg(socket, &message) == static_cast<long>(header_size + payload.size());
}

bool wire_receive(int socket, std::vector<uint8_t>& message_bytes, int* fd) {
    // Cleared first, as callers reuse their request and a number from an earlier message must not
    // be taken for a new one.
    if (fd) *fd = -1;
    // The datagram's length first (a peek leaves it, and its descriptor, in the socket).
    char probe;
    iovec peek_part{&probe, 1};
    msghdr peek{};
    peek.msg_iov = &peek_part;
    peek.msg_iovlen = 1;
    // MSG_TRUNC returns the full length although the buffer holds one byte: 52 for a datagram of
    // 52. Peek and read are two steps, so a socket may have only one reader at a time.
    long length = raw_recvmsg(socket, &peek, MSG_PEEK | MSG_TRUNC);
    if (length <= 0) return false;
    message_bytes.resize(static_cast<size_t>(length));
    iovec part{message_bytes.data(), message_bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Received descriptors are closed on exec from the start, with no gap before a separate fcntl.
    if (raw_recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != length) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int received;
        memcpy(&received, CMSG_DATA(c), sizeof(int));
        // A caller that passes no `fd` expects none; one that arrives anyway is closed, or it
        // would stay open unnoticed.
        if (fd)
            *fd = received;
        else
            syscall(SYS_close, received);
    }
    return true;
}

bool send_request(int socket, const Wire_Request& r) {
    Request_Header h{static_cast<uint32_t>(r.op), r.handle, r.a, r.b, r.c, r.d};
    return wire_send(socket, &h, sizeof(h), r.payload, r.fd);
}

bool receive_request(int socket, Wire_Request& r) {
    std::vector<uint8_t> bytes;
    if (!wire_receive(socket, bytes, &r.fd)) return false;
    if (bytes.size() < sizeof(Request_Header)) {
        // The caller gets false and will not look at the request, so the descriptor is closed
        // here.
        if (r.fd >= 0) syscall(SYS_close, r.fd);
        r.fd = -1;
        return false;
    }
    Request_Header h;
    memcpy(&h, bytes.data(), sizeof(h));
    r.op = static_cast<Wire_Op>(h.op);
    r.handle = h.handle;
    r.a = h.a;
    r.b = h.b;
    r.c = h.c;
    r.d = h.d;
    // Whatever follows the 40 bytes of the header: 52 received leave 12.
    r.payload.assign(bytes.begin() + sizeof(h), bytes.end());
    return true;
}

bool send_answer(int socket, const Wire_Answer& a) {
    Answer_Header h{a.result, a.error, 0};
    return wire_send(socket, &h, sizeof(h), a.payload, a.fd);
}

bool receive_answer(int socket, Wire_Answer& a) {
    std::vector<uint8_t> bytes;
    if (!wire_receive(socket, bytes, &a.fd) || bytes.size() < sizeof(Answer_Header)) return false;
    Answer_Header h;
    memcpy(&h, bytes.data(), sizeof(h));
    a.result = h.result;
    a.error = h.error;
    a.payload.assign(bytes.begin() + sizeof(h), bytes.end());
    return true;
}

int wire_connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The type must match the listener's; SOCK_SEQPACKET keeps the message boundaries that the
    // framing relies on.
    int s = static_cast<int>(syscall(SYS_socket, AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (s < 0) return -1;
    if (syscall(SYS_connect, s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Closing may change errno, and the caller needs the reason connect failed.
        int error = errno;
        syscall(SYS_close, s);
        errno = error;
        return -1;
    }
    return s;
}

}  // namespace vcam
