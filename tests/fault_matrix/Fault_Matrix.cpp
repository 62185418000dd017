// SPDX-License-Identifier: LicenseRef-zelkora
// The fault matrix's loop, its choice of positions, the runs' standard error and the figures.
#include "Fault_Matrix.h"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include "camera_api/Camera_Api.h"

namespace fault_matrix {

// Fault_Run::kind is an index into this table, and sampled runs take the kinds in this order. A
// negative count marks the fault that does not go away, which running_fault_is_permanent() tests
// for.
const std::vector<Fault_Kind> kFaultKinds = {
    {"EIO", EIO, 1},
    {"EPIPE", EPIPE, 1},
    {"ETIMEDOUT x5", ETIMEDOUT, 5},
    {"ENODEV from then on", ENODEV, -1},
};

// Adds field by field, and a state not yet in the map starts from zero. A new counter in Figures
// has to be added here too, or the merged rows and the total would lose it.
Figures& Figures::operator+=(const Figures& o) {
    runs += o.runs;
    refusals += o.refusals;
    successes += o.successes;
    false_successes += o.false_successes;
    damaged += o.damaged;
    wrong_states += o.wrong_states;
    failed_retries += o.failed_retries;
    for (const auto& [state, n] : o.reported) reported[state] += n;
    return *this;
}

namespace {

namespace fs = std::filesystem;

// Rows in the order they were first recorded.
std::vector<std::tuple<std::string, std::string, Figures>>& figure_rows() {
    static std::vector<std::tuple<std::string, std::string, Figures>> rows;
    return rows;
}

// The runs' standard error (transport give-ups, progress lines) goes to one file, emptied
// before each run and headed by the run's name: when a run crashes, the file keeps the report.
class Run_Stderr {
public:
    static Run_Stderr& instance() {
        static Run_Stderr sink;
        return sink;
    }
    const fs::path& path() const { return path_; }
    // Flushes first so that text already buffered still goes to the old destination. The seek is
    // needed with the truncation: otherwise the next write would start at the old offset and leave
    // a gap. If a step fails, saved_ stays -1, the run writes to the normal standard error and
    // end() has nothing to restore.
    void begin(const std::string& run) {
        fflush(stderr);
        if (ftruncate(file_, 0) != 0 || lseek(file_, 0, SEEK_SET) != 0) return;
        std::string head = run + "\n";
        if (write(file_, head.data(), head.size()) < 0) return;
        saved_ = dup(STDERR_FILENO);
        dup2(file_, STDERR_FILENO);
    }
    // The flush must come before the descriptor is switched back, or the run's buffered text would
    // land on the real standard error.
    void end() {
        fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    // Called from the printer's TearDown, which a crash never reaches, so the file survives one.
    void remove() {
        close(file_);
        file_ = -1;
        fs::remove(path_);
    }

private:
    // The process id in the name keeps test processes running side by side from emptying each
    // other's file.
    Run_Stderr() {
        path_ = fs::temp_directory_path() / ("zelkora-fault-matrix-" + std::to_string(getpid()) + ".stderr");
        file_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    fs::path path_;
    int file_ = -1;
    int saved_ = -1;
};

class Figures_Printer : public testing::Environment {
public:
    void SetUp() override {
        std::cout << "[fault matrix] standard error of the runs: " << Run_Stderr::instance().path().string()
                  << " (kept when a run crashes)\n"
                  << "[fault matrix] " << (every_position() ? "every position" : "sampled positions")
                  << " (ZELKORA_FAULT_MATRIX_ALL=1 runs every position)\n";
    }
    void TearDown() override {
        Run_Stderr::instance().remove();
        if (figure_rows().empty()) return;
        Figures total;
        std::cout << "[fault matrix] figures per family and write:\n";
        for (const auto& [family, write, f] : figure_rows()) {
            std::cout << "[fault matrix] " << figures_line(family, write, f) << "\n";
            total += f;
        }
        std::cout << "[fault matrix] " << figures_line("total", "", total) << std::endl;
    }
};

// Registered during static initialization, before the tests run. gtest takes ownership of the
// printer, so nothing here deletes it.
testing::Environment* const kPrinter = testing::AddGlobalTestEnvironment(new Figures_Printer);

const char* query_name(uint8_t query) {
    switch (query) {
        case UVC_SET_CUR:
            return "SET_CUR";
        case UVC_GET_CUR:
            return "GET_CUR";
        case UVC_GET_LEN:
            return "GET_LEN";
        default:
            return "query";
    }
}

// Positions count from zero: "request 3 of 10" is the fourth request of the clean run.
std::string describe_request(const std::vector<vcam::Event>& requests, size_t position) {
    char text[96];
    if (position >= requests.size()) {
        snprintf(text, sizeof text, "request %zu (beyond the %zu of the clean run)", position,
                 requests.size());
        return text;
    }
    const vcam::Event& e = requests[position];
    snprintf(text, sizeof text, "request %zu of %zu (unit %u selector 0x%02X %s)", position, requests.size(),
             e.unit, e.selector, query_name(e.query));
    return text;
}

// Set by run_matrix just before the write and cleared after judge(), so
// running_fault_is_permanent() answers false during the clean run, arrange() and clean_up().
const Fault_Kind* running_kind = nullptr;

// Only the first failing runs of a write are told in full; the figures count them all.
constexpr size_t kRunsTold = 12;

}  // namespace

bool running_fault_is_permanent() { return running_kind != nullptr && running_kind->count < 0; }

// The key is family and write without the detail, so matrices that differ only in their detail add
// up in one row of the closing summary.
void record_figures(const std::string& family, const std::string& write, const Figures& figures) {
    for (auto& [f, w, row] : figure_rows()) {
        if (f == family && w == write) {
            row += figures;
            return;
        }
    }
    figure_rows().emplace_back(family, write, figures);
}

// The part with wrong states and failed retries appears only if some run reported a state.
std::string figures_line(const std::string& family, const std::string& write, const Figures& f) {
    char text[200];
    snprintf(text, sizeof text,
             "%-9s %-13s runs %6zu  refusals %6zu  successes %6zu  false successes %zu  damaged runs %zu",
             family.c_str(), write.c_str(), f.runs, f.refusals, f.successes, f.false_successes, f.damaged);
    std::string line = text;
    if (f.reported.empty()) return line;
    line += "  wrong states " + std::to_string(f.wrong_states) + "  failed retries " +
            std::to_string(f.failed_retries) + "  reported state:";
    for (const auto& [state, n] : f.reported) line += " [" + state + "] " + std::to_string(n);
    return line;
}

// Unset, empty and "0" mean sampling; another value, even "no", selects every position.
bool every_position() {
    const char* all = getenv("ZELKORA_FAULT_MATRIX_ALL");
    return all != nullptr && *all != '\0' && std::string(all) != "0";
}

// The set orders the runs by Fault_Run's comparison and drops duplicates. In full mode there are
// positions times kinds of them; when sampling, one run per chosen position. No requests give no
// runs.
std::vector<Fault_Run> fault_runs(const std::vector<vcam::Event>& requests) {
    const size_t n = requests.size();
    std::set<Fault_Run> runs;
    if (every_position()) {
        for (size_t p = 0; p < n; ++p)
            for (size_t k = 0; k < kFaultKinds.size(); ++k) runs.insert({p, k});
        return {runs.begin(), runs.end()};
    }
    // First and last position of every kind of query: phase boundaries, and requests that
    // come once (an erase, a restart, a length query).
    std::map<uint32_t, std::pair<size_t, size_t>> kinds;
    for (size_t p = 0; p < n; ++p) {
        const vcam::Event& e = requests[p];
        // Packs unit, selector and query into separate bytes: unit 4, selector 0x0B, query 0x01
        // become 0x040B01.
        const uint32_t key = uint32_t{e.unit} << 16 | uint32_t{e.selector} << 8 | e.query;
        auto it = kinds.find(key);
        if (it == kinds.end())
            kinds[key] = {p, p};
        else
            it->second.second = p;
    }
    std::set<size_t> positions;
    for (const auto& [key, range] : kinds) {
        positions.insert(range.first);
        positions.insert(range.second);
    }
    constexpr size_t kSpread = 8;
    // With 100 requests the stride is 12 and the positions are 6, 18, and so on to 90, eight in
    // all. Below 16 requests the stride is 1 from position 0, so each position is taken; the
    // maximum keeps the stride from being 0, which would never end the loop.
    const size_t stride = std::max<size_t>(1, n / kSpread);
    for (size_t p = stride / 2; p < n; p += stride) positions.insert(p);
    size_t turn = 0;
    // Kinds rotate over the sorted positions: the first gets EIO, the second EPIPE, the fifth EIO
    // again. A sampled position is thus tried with one kind, not all four.
    for (size_t p : positions) runs.insert({p, turn++ % kFaultKinds.size()});
    return {runs.begin(), runs.end()};
}

void Matrix_Test::close_leftover_files() {
    // Gathers the descriptors first and closes them afterwards, as closing during the walk would
    // change the directory being read.
    std::vector<int> leftover;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        if (world().owns_fd(fd)) leftover.push_back(fd);
    }
    for (int fd : leftover) ::close(fd);
}

// The virtual clock is set after the reset, and run_matrix measures its time limit on it. The log
// is cleared last, so that nothing the earlier steps recorded remains.
void Matrix_Test::fresh_world() {
    world().reset();
    world().clock().set_virtual(true);
    Camera_UnInit();
    forget_earlier_cameras();
    close_leftover_files();
    world().log().clear();
}

void Matrix_Test::run_matrix(Write_Under_Test& w) {
    const std::string name = w.family + " " + w.write + (w.detail.empty() ? "" : " (" + w.detail + ")");
    // Only act() runs with standard error redirected; judging and the failure messages stay
    // visible. Its return value is what the write itself reported, not whether the flash is right.
    auto quietly = [&](const std::string& run) {
        Run_Stderr::instance().begin(run);
        bool reported = w.act();
        Run_Stderr::instance().end();
        return reported;
    };

    // The clean run: the write works, and its requests are the positions to fail.
    w.arrange();
    // Drops what arrange() logged, so that position 0 is the first request after it. Faulted runs
    // add their fault after arrange() for the same reason.
    world().log().clear();
    const bool clean_reported = quietly(name + ": clean run");
    const Judgement clean = w.judge();
    const std::vector<vcam::Event> requests = world().log().xu_queries(0);
    w.clean_up();
    // A write that fails without faults would make the faulted runs meaningless, so the matrix
    // stops here.
    ASSERT_TRUE(clean_reported && clean.intended && !clean.damaged)
        << name << ": the write does not work without faults: " << clean.what;
    ASSERT_FALSE(requests.empty()) << name;

    Figures figures;
    size_t endless = 0, told = 0;
    for (const Fault_Run& r : fault_runs(requests)) {
        const Fault_Kind& kind = kFaultKinds[r.kind];
        const std::string run = name + ": " + kind.name + " at " + describe_request(requests, r.position);
        w.arrange();
        vcam::Fault fault;
        fault.error = kind.error;
        fault.count = kind.count;
        fault.camera = 0;
        // The position counted from zero is also the number of requests to let through: position 3
        // passes requests 0 to 2 and fails the next.
        fault.skip = static_cast<int>(r.position);
        world().faults().add(fault);
        running_kind = &kind;
        world().log().clear();
        const uint64_t start = world().clock().now_ns();
        const bool reported = quietly(run);
        // Taken before judge(), so time spent judging does not count towards the limit.
        const uint64_t elapsed = world().clock().now_ns() - start;
        const Judgement j = w.judge();
        running_kind = nullptr;
        w.clean_up();

        ++figures.runs;
        // Each run falls in exactly one of three groups, so refusals, successes and false
        // successes add up to runs. Damage is counted apart from them, since a refused write can
        // also have changed flash outside its range.
        if (!reported)
            ++figures.refusals;
        else if (j.intended)
            ++figures.successes;
        else
            ++figures.false_successes;
        if (j.damaged) ++figures.damaged;
        if (!j.reported_state.empty()) ++figures.reported[j.reported_state];
        if (j.state_differs) ++figures.wrong_states;
        if (j.retry_failed) ++figures.failed_retries;
        const bool without_end = elapsed > kRunTimeLimitNs;
        endless += without_end;
        // The short circuit advances told for failing runs only, so the first twelve are described
        // and later ones just enter the figures.
        if (((reported && !j.intended) || j.damaged || j.state_differs || j.retry_failed || without_end) &&
            told++ < kRunsTold) {
            ADD_FAILURE() << run << ": reported " << (reported ? "success" : "failure")
                          << (j.reported_state.empty() ? "" : " (" + j.reported_state + ")") << "; "
                          << (without_end
                                  ? "took " + std::to_string(elapsed / 1000000000ull) + " s of virtual time; "
                                  : "")
                          << j.what;
        }
    }
    record_figures(w.family, w.write, figures);
    const std::string row = w.write + (w.detail.empty() ? "" : ": " + w.detail);
    std::cout << "[fault matrix] " << figures_line(w.family, row, figures) << std::endl;
    // These checks on the totals fail the test even for runs beyond the twelve told. A refusal
    // alone is no failure: a write may give up under a fault if it says so and leaves the rest of
    // the flash alone.
    EXPECT_EQ(figures.false_successes, 0u) << name;
    EXPECT_EQ(figures.damaged, 0u) << name;
    EXPECT_EQ(figures.wrong_states, 0u) << name << ": states reported that the camera does not show";
    EXPECT_EQ(figures.failed_retries, 0u) << name << ": retries that did not complete";
    EXPECT_EQ(endless, 0u) << name << ": runs without end";
}

}  // namespace fault_matrix
