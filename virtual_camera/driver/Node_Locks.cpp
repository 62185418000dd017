// SPDX-License-Identifier: LicenseRef-zelkora
// Node locks as lock files, one per node, in the session's lock directory.
#include "driver/Node_Locks.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "driver/Video_Node.h"

namespace vcam {

// Chosen at first use and then kept. If no directory can be made the name stays empty, and the
// next call tries again.
const std::string& Node_Locks::directory() {
    if (!directory_.empty()) return directory_;
    const char* shared = getenv("ZELKORA_VCAM_LOCK_DIR");
    if (shared != nullptr && *shared != '\0') {
        directory_ = shared;
        return directory_;
    }
    // A program of its own (a test executable): locks only among its own files.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zelkora-vcam-locks.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
        directory_ = name.data();
        own_directory_ = true;
        owner_pid_ = getpid();
    }
    return directory_;
}

int Node_Locks::descriptor(const Open_File& file) {
    auto it = descriptors_.find(&file);
    if (it != descriptors_.end()) return it->second.get();
    const std::string& dir = directory();
    if (dir.empty()) return -1;
    const std::string& path = file.node->path;
    // A replugged camera's node is a new device file: files of the old one hold locks of their own.
    // Every process of the session opens the same lock file, so it may exist already, but a
    // symbolic link in its place is refused rather than followed.
    std::string name = dir + "/" + path.substr(path.rfind('/') + 1) + "." + std::to_string(file.generation);
    int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd >= 0) descriptors_[&file] = zelkora::Unique_Fd(fd);
    return fd;
}

void Node_Locks::release(const Open_File& file) {
    auto it = descriptors_.find(&file);
    if (it == descriptors_.end()) return;
    descriptors_.erase(it);
}

void Node_Locks::remove_own_directory() {
    // A forked child inherits own_directory_ but not the pid, so it leaves its parent's directory
    // alone.
    if (!own_directory_ || owner_pid_ != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

int Node_Locks::lockf(int lock_fd, int command, int64_t length) {
    // Locks of the open file's own lock file description: they conflict across the session's
    // processes on the node, not with another session's node of the same name, nor with flock.
    struct flock region {};
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = static_cast<off_t>(length);
    switch (command) {
        case F_LOCK:
        case F_TLOCK:
            region.l_type = F_WRLCK;
            break;
        case F_ULOCK:
            region.l_type = F_UNLCK;
            break;
        case F_TEST: {
            region.l_type = F_WRLCK;
            if (fcntl(lock_fd, F_OFD_GETLK, &region) < 0) return -1;
            if (region.l_type == F_UNLCK) return 0;
            errno = EACCES;
            return -1;
        }
        default:
            errno = EINVAL;
            return -1;
    }
    return fcntl(lock_fd, command == F_LOCK ? F_OFD_SETLKW : F_OFD_SETLK, &region);
}

}  // namespace vcam
