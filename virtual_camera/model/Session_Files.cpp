// SPDX-License-Identifier: LicenseRef-zelkora
// Safe reading and replacing of the files a session names.
#include "model/Session_Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Unique_Fd.h"

namespace vcam {

namespace {

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool read_regular_file(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                       std::string& reason) {
    // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
    zelkora::Unique_Fd in(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        reason = strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0) {
        reason = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
        return false;
    }
    bytes.clear();
    size_t got = 0;
    while (got < limit) {
        // Grows as the file turns out to be long: a small file costs no large buffer.
        bytes.resize(std::min(limit, got + 65536));
        ssize_t n = read(in.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& reason) {
    auto failed = [&](int error) {
        reason = strerror(error);
        return false;
    };
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    // O_CREAT | O_EXCL: a new file, not one already there.
    zelkora::Unique_Fd out(mkostemp(name.data(), O_CLOEXEC));
    if (!out.valid()) return failed(errno);
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(out.get(), 0666 & ~mask) == 0 && write_all(out.get(), bytes.data(), bytes.size()) &&
              fsync(out.get()) == 0;
    int error = errno;
    if (out.close() != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(name.data());
        return failed(error);
    }
    // The rename is durable only once the directory is.
    zelkora::Unique_Fd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) fsync(dir.get());
    return true;
}

}  // namespace vcam
