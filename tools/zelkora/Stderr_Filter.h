// While it lives, the library's own progress lines on standard error are held back (the tool
// shows its own progress); everything else written there passes through.
#pragma once

#include <string>
#include <thread>

namespace zelkora_tool {

class Stderr_Filter {
public:
    Stderr_Filter();
    ~Stderr_Filter();
    Stderr_Filter(const Stderr_Filter&) = delete;
    Stderr_Filter& operator=(const Stderr_Filter&) = delete;
    // The real standard error, for the tool's own progress.
    int terminal_fd() const { return saved_ >= 0 ? saved_ : 2; }

private:
    int saved_ = -1;
    int read_end_ = -1;
    std::thread pump_;
};

}  // namespace zelkora_tool
