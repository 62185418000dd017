// SPDX-License-Identifier: LicenseRef-zelkora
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

// Carries each request and answer as one datagram: a fixed header, then the operation's fields
// (requests only), then the bytes, with at most one descriptor sent along. Senders gather these
// parts into a single sendmsg, and receivers read the whole datagram into a buffer before they
// split it. No length is sent for the bytes: they are whatever follows the header and fields, so
// the scheme depends on the socket keeping message boundaries. Headers travel as raw structs in
// the machine's own layout, 16 bytes each, and both ends must agree on it.
struct Request_Header {
    uint32_t version;  // first in every version
    uint32_t op;
    uint32_t fields_size;
    uint32_t reserved;
};

// The same in every version, so that a client of another version reads its refusal.
struct Answer_Header {
    int64_t result;
    int32_t error;
    uint32_t reserved;
};

// MSG_NOSIGNAL makes a vanished peer show as EPIPE in errno instead of a SIGPIPE that could end
// the process. A signal that interrupts the call before anything is sent only restarts it.
long raw_sendmsg(int socket, const msghdr* message) {
    long sent;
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

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    out.insert(out.end(), bytes, bytes + n);
}

}  // namespace

bool wire_send(int socket, const std::vector<uint8_t>& header, const std::vector<uint8_t>& bytes, int fd) {
    iovec parts[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                      {const_cast<uint8_t*>(bytes.data()), bytes.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // With no bytes the second part is left out; the header is expected to hold something, since
    // the receiver takes a datagram of length zero for the end.
    message.msg_iovlen = bytes.empty() ? 1 : 2;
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
    // Anything but the full count is a failure, so a datagram is reported as sent whole or not at
    // all.
    return raw_sendmsg(socket, &message) == static_cast<long>(header.size() + bytes.size());
}

// Takes two reads for one datagram, so only one thread at a time may receive on a socket.
// MSG_TRUNC makes the peek return the datagram's real length although its buffer holds one byte:
// for 40 bytes waiting it returns 40, and the buffer is sized to that before the real read.
// Whatever `fd` held before is closed first, even if the receive then fails.
bool wire_receive(int socket, std::vector<uint8_t>& message_bytes, Unique_Fd* fd) {
    if (fd) fd->reset();
    // The datagram's length first (a peek leaves it, and its descriptor, in the socket).
    char probe;
    iovec peek_part{&probe, 1};
    msghdr peek{};
    peek.msg_iov = &peek_part;
    peek.msg_iovlen = 1;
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
    // The close-on-exec flag is set as the descriptor arrives, so a fork and exec in another
    // thread cannot inherit it in between.
    const long got = raw_recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (got < 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int received;
        memcpy(&received, CMSG_DATA(c), sizeof(int));
        Unique_Fd owned(received);  // one not asked for closes here
        if (fd) *fd = std::move(owned);
    }
    return got == length;
}

bool send_request_fields(int socket, Wire_Op op, const void* fields, size_t size,
                         const std::vector<uint8_t>& bytes, int fd) {
    const Request_Header h{kWireVersion, static_cast<uint32_t>(op), static_cast<uint32_t>(size), 0};
    std::vector<uint8_t> header;
    put(header, &h, sizeof(h));
    put(header, fields, size);
    return wire_send(socket, header, bytes, fd);
}

bool receive_request(int socket, Wire_Request& r) {
    std::vector<uint8_t> message;
    r = Wire_Request{};
    if (!wire_receive(socket, message, &r.fd) || message.size() < sizeof(r.version)) return false;
    memcpy(&r.version, message.data(), sizeof(r.version));
    if (r.version != kWireVersion) return true;
    Request_Header h;
    if (message.size() < sizeof(h)) return false;
    memcpy(&h, message.data(), sizeof(h));
    // The header's size is known to fit by now, so the subtraction cannot wrap. In a message of 30
    // bytes with fields_size 8, 14 bytes remain, the fields are bytes 16 to 23 and the last 6
    // become r.bytes; a fields_size of 15 is refused.
    if (h.fields_size > message.size() - sizeof(h)) return false;
    r.op = static_cast<Wire_Op>(h.op);
    const auto fields_start = message.begin() + static_cast<long>(sizeof(h));
    const auto bytes_start = fields_start + static_cast<long>(h.fields_size);
    r.fields.assign(fields_start, bytes_start);
    r.bytes.assign(bytes_start, message.end());
    return true;
}

bool send_answer(int socket, const Wire_Answer& a) {
    const Answer_Header h{a.result, a.error, 0};
    std::vector<uint8_t> header;
    put(header, &h, sizeof(h));
    return wire_send(socket, header, a.bytes, a.fd.get());
}

bool receive_answer(int socket, Wire_Answer& a) {
    std::vector<uint8_t> message;
    // On failure the result, error and bytes keep their old values, so a caller must look at the
    // return value first.
    if (!wire_receive(socket, message, &a.fd) || message.size() < sizeof(Answer_Header)) return false;
    Answer_Header h;
    memcpy(&h, message.data(), sizeof(h));
    a.result = h.result;
    a.error = h.error;
    a.bytes.assign(message.begin() + sizeof(h), message.end());
    return true;
}

Unique_Fd wire_connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a place too: with Linux's 108-byte sun_path a path of 107
    // characters fits and one of 108 is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return {};
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Unique_Fd s(static_cast<int>(syscall(SYS_socket, AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)));
    if (!s.valid()) return {};
    if (syscall(SYS_connect, s.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Closing the socket may change errno, so connect's own error is kept across it.
        const int error = errno;
        s.reset();
        errno = error;
        return {};
    }
    return s;
}

}  // namespace vcam
