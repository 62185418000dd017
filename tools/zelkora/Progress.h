// SPDX-License-Identifier: LicenseRef-zelkora
// Progress of one or several updates: a bar per camera on a terminal, plain lines otherwise,
// JSON lines with --json.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelkora_tool {

class Progress {
public:
    enum class Style { Bar, Lines, Json };
    // `names` say which camera a bar or line is about; `cameras` are their identities, the
    // "camera" of each JSON line.
    Progress(Style style, std::vector<std::string> names, std::vector<nlohmann::json> cameras, int out_fd);
    // percent of camera `slot`; shown when it changed enough to be seen.
    void update(size_t slot, float percent);
    void finish(size_t slot, bool ok);
    static Style style_for(bool json, int fd);

private:
    void draw_bars();
    // The terminal's width in columns; the widest bar drawn when it cannot be learnt.
    size_t columns() const;
    void write_out(const std::string& text);
    Style style_;
    std::vector<std::string> names_;
    std::vector<nlohmann::json> cameras_;
    std::vector<float> percent_;
    std::vector<int> shown_;  // last percent (bar, JSON) or tenth (lines) shown, -1 none
    std::vector<std::chrono::steady_clock::time_point> start_;
    int fd_;
    bool drawn_ = false;
};

}  // namespace zelkora_tool
