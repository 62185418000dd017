// SPDX-License-Identifier: LicenseRef-zelkora
// Progress of one or several updates on the terminal, as plain lines or as JSON lines.
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Output.h"

namespace zelkora_tool {

namespace {

constexpr int kBarWidth = 30;
// The narrowest bar still worth drawing; below it the line keeps its figures only.
constexpr int kLeastBarWidth = 10;
// Assumed when the terminal does not say: the width every terminal has.
constexpr size_t kDefaultColumns = 80;

std::string clock_text(double seconds) {
    // Rounds to whole seconds and does not fold minutes into hours: 125.4 gives "2:05" and 3700
    // gives "61:40".
    long s = std::lround(seconds);
    char text[32];
    snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Style Progress::style_for(bool json, int fd) {
    if (json) return Style::Json;
    return isatty(fd) ? Style::Bar : Style::Lines;
}

Progress::Progress(Style style, std::vector<std::string> names, std::vector<nlohmann::json> cameras,
                   int out_fd)
    : style_(style),
      names_(std::move(names)),
      cameras_(std::move(cameras)),
      percent_(names_.size(), 0.0f),
      shown_(names_.size(), -1),
      start_(names_.size(), std::chrono::steady_clock::now()),
      fd_(out_fd) {}

void Progress::write_out(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd_, text.data() + done, text.size() - done);
        // A failed write drops the rest of the text without an error, so lost progress output does
        // not stop the caller.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Progress::update(size_t slot, float percent) {
    if (slot >= names_.size() || !(percent >= 0.0f)) return;
    if (percent > 100.0f) percent = 100.0f;
    percent_[slot] = percent;
    int whole = static_cast<int>(percent);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_[slot]).count();
    switch (style_) {
        case Style::Bar:
            if (whole == shown_[slot] && drawn_) return;
            shown_[slot] = whole;
            draw_bars();
            return;
        case Style::Lines:
            if (whole / 10 == shown_[slot]) return;
            shown_[slot] = whole / 10;
            write_out(names_[slot] + ": update " + std::to_string(whole) + " %, elapsed " +
                      clock_text(elapsed) + "\n");
            return;
        case Style::Json:
            if (whole == shown_[slot]) return;
            shown_[slot] = whole;
            write_out(nlohmann::json{{"version", kJsonVersion},
                                     {"event", "progress"},
                                     {"camera", slot < cameras_.size() ? cameras_[slot] : nlohmann::json()},
                                     {"percent", whole},
                                     {"elapsed_s", elapsed}}
                          .dump() +
                      "\n");
            return;
    }
}

// Success brings the slot to 100 percent. After a failure the last percentage stays on display.
void Progress::finish(size_t slot, bool ok) {
    if (slot >= names_.size()) return;
    if (ok) update(slot, 100.0f);
    if (style_ == Style::Bar && ok) draw_bars();
}

size_t Progress::columns() const {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// Each line stays shorter than the terminal is wide: a line that wraps takes two rows, and the
// cursor, moved up one row per camera to redraw, would then scroll a new copy onto the screen.
void Progress::draw_bars() {
    std::string text;
    if (drawn_) text += "\x1b[" + std::to_string(names_.size()) + "A";
    auto now = std::chrono::steady_clock::now();
    const size_t room = columns() - 1;
    for (size_t i = 0; i < names_.size(); ++i) {
        float p = percent_[i];
        double elapsed = std::chrono::duration<double>(now - start_[i]).count();
        std::string remaining = p > 0.0f ? clock_text(elapsed * (100.0 - p) / p) : "?";
        char percent_text[16];
        snprintf(percent_text, sizeof(percent_text), "%3d %%", static_cast<int>(p));
        // The longest form that fits: a bar (30 wide, or narrower down to 10) with the words,
        // then one with the figures alone, then the figures without a bar.
        const std::string words =
            std::string(percent_text) + "  elapsed " + clock_text(elapsed) + "  remaining " + remaining;
        const std::string figures =
            std::string(percent_text) + "  " + clock_text(elapsed) + ", " + remaining + " left";
        std::string line;
        for (const std::string* tail : {&words, &figures}) {
            // name, " [", bar, "] ", tail
            const size_t fixed = names_[i].size() + 4 + tail->size();
            if (fixed + kLeastBarWidth > room) continue;
            int width = static_cast<int>(std::min<size_t>(kBarWidth, room - fixed));
            int filled = static_cast<int>(p * static_cast<float>(width) / 100.0f);
            line =
                names_[i] + " [" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + *tail;
            break;
        }
        if (line.empty()) line = (names_[i] + " " + figures).substr(0, room);
        text += "\r\x1b[2K" + line + "\n";
    }
    drawn_ = true;
    write_out(text);
}

}  // namespace zelkora_tool
