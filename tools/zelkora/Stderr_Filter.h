// SPDX-License-Identifier: LicenseRef-zelkora
// While it lives, the library's own progress lines on standard error are held back (the tool
// shows its own progress); everything else written there passes through.
#pragma once

#include <string>
#include <thread>

#include "base/Unique_Fd.h"

namespace zelkora_tool {

class Stderr_Filter {
public:
    Stderr_Filter();
    ~Stderr_Filter();
    Stderr_Filter(const Stderr_Filter&) = delete;
    Stderr_Filter& operator=(const Stderr_Filter&) = delete;
    // The real standard error, for the tool's own progress.
    int terminal_fd() const { return saved_.valid() ? saved_.get() : 2; }

private:
    zelkora::Unique_Fd saved_;     // the real standard error
    zelkora::Unique_Fd read_end_;  // the pipe standard error writes into
    std::thread pump_;
};

}  // namespace zelkora_tool
