// SPDX-License-Identifier: LicenseRef-zelkora
// Holds back the library's "DownLoad Schedule" lines on standard error during an update.
#include "Stderr_Filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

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
    zelkora::Unique_Fd read_end(ends[0]), write_end(ends[1]);
    zelkora::Unique_Fd saved(fcntl(2, F_DUPFD_CLOEXEC, 3));
    if (!saved.valid() || dup2(write_end.get(), 2) < 0) return;
    write_end.reset();  // standard error holds the write end now: its restore ends the pump
    saved_ = std::move(saved);
    read_end_ = std::move(read_end);
    int out = saved_.get();
    int in = read_end_.get();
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
    if (!saved_.valid()) return;
    fflush(stderr);
    dup2(saved_.get(), 2);  // closes the pipe's last write end: the pump sees the end
    pump_.join();
}

}  // namespace zelkora_tool
