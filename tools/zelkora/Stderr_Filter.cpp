// Holds back the library's "DownLoad Schedule" lines on standard error during an update.
#include "Stderr_Filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zelkora_tool {

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Stderr_Filter::Stderr_Filter() {
    int ends[2];
    fflush(stderr);
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(ends[1], 2) < 0) {
        if (saved_ >= 0) close(saved_);
        saved_ = -1;
        close(ends[0]);
        close(ends[1]);
        return;
    }
    close(ends[1]);
    read_end_ = ends[0];
    int out = saved_;
    int in = read_end_;
    pump_ = std::thread([in, out] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(in, buffer, sizeof(buffer));
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                if (line.rfind("DownLoad Schedule", 0) != 0) write_all(out, line);
            }
        }
        if (!pending.empty() && pending.rfind("DownLoad Schedule", 0) != 0) write_all(out, pending);
    });
}

Stderr_Filter::~Stderr_Filter() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);  // closes the pipe's last write end: the pump sees the end
    pump_.join();
    close(read_end_);
    close(saved_);
}

}  // namespace zelkora_tool
