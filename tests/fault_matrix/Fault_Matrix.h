// SPDX-License-Identifier: LicenseRef-zelkora
// The fault matrix: one write run again and again on a fresh camera, each time with one
// failure injected at one request position, and every run judged by what the camera holds
// afterwards against what the write reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Camera_Set_Fixture.h"

namespace fault_matrix {

// One way a request can fail. `count` failing answers in a row (-1: every request from then
// on): the transport tries a timed-out request five times, so five timeouts fail it.
struct Fault_Kind {
    const char* name;
    int error;
    int count;
};

extern const std::vector<Fault_Kind> kFaultKinds;

// The fault of the run being judged fails every request from its position on: the device
// answers ENODEV to everything, as one gone from USB does for any host.
bool running_fault_is_permanent();

// What a run left on the camera, judged against the write's intent.
struct Judgement {
    bool intended = false;  // the camera holds exactly what the write was to leave
    bool damaged = false;   // something the write may never touch has changed
    std::string what;       // a description of the difference, for the report
    // The camera's state as the write reported it (empty for writes that report none), and
    // whether the flash and the bus show another.
    std::string reported_state;
    bool state_differs = false;
    // From the state left, a retry of the write without the fault did not bring the intended content.
    bool retry_failed = false;
};

struct Figures {
    size_t runs = 0;
    size_t refusals = 0;                     // reported failure
    size_t successes = 0;                    // reported success, intended content
    size_t false_successes = 0;              // reported success, other content
    size_t damaged = 0;                      // outside the write changed, whatever was reported
    size_t wrong_states = 0;                 // the state reported is not the state the camera shows
    size_t failed_retries = 0;               // a retry from the state left did not complete
    std::map<std::string, size_t> reported;  // runs per state reported
    Figures& operator+=(const Figures& o);
};

// The figures of every family and write run by this process, printed at its end.
void record_figures(const std::string& family, const std::string& write, const Figures& figures);
std::string figures_line(const std::string& family, const std::string& write, const Figures& f);

// One run of the matrix: which kind of fault, at which request position.
struct Fault_Run {
    size_t position;
    size_t kind;  // index in kFaultKinds
    bool operator<(const Fault_Run& o) const {
        return position != o.position ? position < o.position : kind < o.kind;
    }
};

// The runs for a write whose clean run sent `requests` (its queries to the camera): every
// kind at every position when ZELKORA_FAULT_MATRIX_ALL is set; else a deterministic sample:
// the first and the last query of every kind of query (unit, selector, request) and an even
// spread between, the fault kinds taking turns.
std::vector<Fault_Run> fault_runs(const std::vector<vcam::Event>& requests);
bool every_position();

// Built with a sanitizer: the matrices that otherwise try every position take the sample.
#ifdef ZELKORA_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// One write under test. `arrange` builds a fresh camera and everything the write needs (the
// requests it sends are not positions); `act` performs the write and says whether it reported
// success; `judge` looks at the camera afterwards.
struct Write_Under_Test {
    Write_Under_Test(std::string family_, std::string write_, std::string detail_ = "")
        : family(std::move(family_)), write(std::move(write_)), detail(std::move(detail_)) {}
    std::string family;
    std::string write;   // the row of the figures
    std::string detail;  // which of the row's writes, when it has several
    std::function<void()> arrange;
    std::function<bool()> act;
    std::function<Judgement()> judge;
    std::function<void()> clean_up = [] {};
};

// Virtual time one run may take at most: the longest specified write (an update that searches
// for its camera 30 times after a download with its waits) stays far below it.
constexpr uint64_t kRunTimeLimitNs = 300ull * 1000000000ull;

class Matrix_Test : public zelkora_test::Camera_Set_Test {
protected:
    // A clean world with nothing left of the runs before: no camera instance, no registry.
    static void fresh_world();
    // Closes the virtual camera's files the product left open (the update keeps its nodes
    // open, as specified), so thousands of runs do not run out of descriptors.
    static void close_leftover_files();
    // Runs the clean write, then every fault kind at every chosen position, judges each run
    // and fails the test for any false success, damage or run without end.
    static void run_matrix(Write_Under_Test& w);
};

}  // namespace fault_matrix
