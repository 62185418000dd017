// SPDX-License-Identifier: LicenseRef-zelkora
// Move-only owner of one file descriptor: closes it exactly once. Every descriptor the library
// holds is held by one of these.
#ifndef ZELKORA_BASE_UNIQUE_FD_H
#define ZELKORA_BASE_UNIQUE_FD_H

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zelkora {

class Unique_Fd {
public:
    Unique_Fd() = default;
    explicit Unique_Fd(int fd) : fd_(fd) {}
    Unique_Fd(Unique_Fd&& other) noexcept : fd_(other.release()) {}
    Unique_Fd& operator=(Unique_Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Unique_Fd(const Unique_Fd&) = delete;
    Unique_Fd& operator=(const Unique_Fd&) = delete;
    ~Unique_Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and hands back the close's result, for callers that report it. -1 (EBADF)
    // when nothing is held: closing nothing is no success to report.
    int close() {
        if (fd_ < 0) {
            errno = EBADF;
            return -1;
        }
        return ::close(release());
    }

private:
    int fd_ = -1;
};

}  // namespace zelkora

#endif
