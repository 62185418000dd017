// SPDX-License-Identifier: LicenseRef-zelkora
// Firmware update: the image checked against each camera's chip before any request, the
// calibration piece and extended ID saved first, confirmation, progress, and on failure the
// camera's state and the command that retries. Several cameras update in parallel processes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Flash_Window.h"
#include "Image_Class.h"
#include "Output.h"
#include "Progress.h"
#include "Stderr_Filter.h"
#include "base/Unique_Fd.h"
#include "camera_api/Camera_Update.h"

// posix_spawn takes it in update_parallel, so the child processes inherit this environment. It has
// to be declared outside the namespaces to mean the C library's variable.
extern char** environ;

namespace zelkora_tool {

namespace {

// A restarted camera is back on USB within this many one-second passes, or not at all.
constexpr int kReturnPasses = 30;

struct Update_Args {
    std::string image;
    std::string backup_dir = ".";
    bool yes = false;
    // The image is meant to replace the camera's calibration piece and extended ID.
    bool replace_unit_data = false;
    // A child of a parallel update: identify, say so, and start only when the parent says "go".
    bool start_when_told = false;
};

// Makes a part of a file name from the serial, or from the USB location when the serial is empty.
// Characters outside letters, digits, "-", "_" and "." become "_", so "AB/12 3" gives "AB_12_3"
// and a slash cannot turn into a folder. Two cameras can end up with the same result; save_backup
// relies on unused_path for that.
std::string camera_file_id(const Camera& c) {
    std::string id = c.serial().empty() ? c.location() : c.serial();
    for (char& ch : id)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') ch = '_';
    return id.empty() ? "camera" : id;
}

// Quotes a word so that a shell reads it back unchanged. Plain words are returned as they are, for
// readability. Others go between single quotes, with a quote inside closed, escaped and reopened:
// it's becomes 'it'\''s'. An empty word becomes '' because it would otherwise vanish from the
// command.
std::string shell_word(const std::string& s) {
    if (!s.empty() &&
        s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-:") ==
            std::string::npos)
        return s;
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Names the camera by location, the same key that update_one finds it by after a restart, since
// its node may have changed.
std::string retry_command(const std::string& location, const std::string& image) {
    return "zelkora update -d " + shell_word(location) + " " + shell_word(image);
}

// The camera again after a restart, found by its USB location. Only it is looked for: the
// other cameras may be restarting or held by their own updaters.
Camera* wait_for_camera(Session& session, const std::string& location) {
    for (int pass = 0; pass <= kReturnPasses; ++pass) {
        session.recount(location);
        if (Camera* c = session.find_location(location)) return c;
        sleep(1);
    }
    return nullptr;
}

// Wall-clock milliseconds: when each camera's download ran, so that parallel runs show their overlap.
int64_t wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened before the multiplication, which would overflow where time_t has 32
    // bits. 5 s and 250000000 ns give 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An exact, case-sensitive match on the USB product string.
bool in_rom_loader(const Camera& c) { return std::string(c.strings.iProduct) == "ROM Loader"; }

bool blank_start(const std::vector<uint8_t>& piece) {
    return piece.size() >= 2 &&
           ((piece[0] == 0x00 && piece[1] == 0x00) || (piece[0] == 0xFF && piece[1] == 0xFF));
}

// Statuses after which the library sent nothing to the camera.
bool nothing_sent(int32_t status) { return status == -5 || status == -7 || status == -9; }

// What the camera is after a failed update, from looking at it: whether it is back on USB,
// whether its ROM loader runs, and what the start of its stored image holds.
std::string observed_state(const Camera* back, const Camera_Update_Facts& facts, int64_t devnum_before,
                           int32_t status) {
    if (back == nullptr) return "not back on USB after its restart";
    if (in_rom_loader(*back)) return "in its ROM loader: it runs no firmware until an update completes";
    // This family's loader takes over without leaving USB: the same USB device as before the
    // update, prepared for its download, is its loader under the firmware's identity.
    const bool same_device = back->identity(false).value("devnum", int64_t{-1}) == devnum_before;
    if (facts.loader_in_place && same_device && !nothing_sent(status))
        return "in its ROM loader, under its firmware's USB identity: it runs no firmware until an update "
               "completes";
    std::vector<uint8_t> start;
    try {
        start = read_flash_piece(*back, 0);
    } catch (const Tool_Error&) {
        // What the library's result says of the flash is all there is to go by.
        if (status == -2 || status == -4 || status == -7 || status == -8 || nothing_sent(status))
            return "on USB, but the start of its stored image cannot be read; the update wrote nothing to it";
        return "on USB, but the start of its stored image cannot be read";
    }
    if (blank_start(start))
        return "running its old firmware, but the start of its stored image is blank: at its next restart "
               "it comes up in its ROM loader";
    return "running its old firmware";
}

bool all_bytes(const std::vector<uint8_t>& data, uint8_t value) {
    return std::all_of(data.begin(), data.end(), [value](uint8_t b) { return b == value; });
}

// A backup that reads all 0xFF or all 0x00 is an erased or cleared place, not the unit's data.
const char* nothing_to_keep(const std::vector<uint8_t>& data) {
    if (all_bytes(data, 0xFF)) return "reads all 0xFF";
    if (all_bytes(data, 0x00)) return "reads all 0x00";
    return nullptr;
}

// The camera's own data, read before the update: what is kept, and where it was saved.
struct Unit_Data {
    std::vector<uint8_t> calibration, exid;
    bool keep_calibration = false, keep_exid = false;
};

Unit_Data save_backup(const Camera& c, const std::string& dir, const std::vector<uint8_t>& image,
                      nlohmann::json& result, std::vector<std::string>& notes) {
    Unit_Data data;
    data.calibration = read_user_piece(c, 0);
    data.exid = read_exid(c);
    std::string base = dir + "/zelkora-" + camera_file_id(c);
    nlohmann::json backup = nlohmann::json::object();
    if (const char* why = nothing_to_keep(data.calibration)) {
        notes.push_back(std::string("the calibration piece ") + why + ": nothing to keep, not saved");
        backup["calibration"] = nullptr;
    } else {
        std::string calibration = unused_path(base + "-calibration.bin");
        write_file(calibration, data.calibration);
        backup["calibration"] = calibration;
        data.keep_calibration = true;
    }
    if (const char* why = nothing_to_keep(data.exid)) {
        notes.push_back(std::string("the extended ID ") + why + ": nothing to keep, not saved");
        backup["exid"] = nullptr;
    } else {
        std::string exid = unused_path(base + "-exid.bin");
        write_file(exid, data.exid);
        backup["exid"] = exid;
        data.keep_exid = true;
    }
    // The whole window too: what `rollback` writes back to undo the update.
    Saved_Window window = save_window(c, base, image);
    backup["window"] = window.description;
    result["backup"] = backup;
    return data;
}

// After a verified update: the saved calibration piece and extended ID written back over what
// the image brought, each verified by reading it back. Empty when all went back.
std::string write_back(const Camera& c, const Unit_Data& data, nlohmann::json& result) {
    Write_Lock lock(c, "update");
    nlohmann::json kept = nlohmann::json::object();
    std::string failure;
    auto put = [&](const char* key, bool keep, const std::function<void()>& write) {
        if (!keep) {
            kept[key] = "nothing to keep";
            return;
        }
        try {
            write();
            kept[key] = "written back and verified";
        } catch (const Tool_Error& e) {
            kept[key] = "failed";
            failure += (failure.empty() ? "" : "; ") + std::string(e.what());
        }
    };
    put("calibration", data.keep_calibration, [&] { write_user_piece(c, 0, data.calibration); });
    put("exid", data.keep_exid, [&] { write_exid(c, data.exid); });
    result["kept"] = kept;
    return failure;
}

std::string kept_words(const nlohmann::json& result) {
    if (!result.contains("kept")) return "; calibration and extended ID as the image has them";
    std::string words;
    for (const auto& [key, label] :
         {std::pair<const char*, const char*>{"calibration", "calibration piece"}, {"exid", "extended ID"}})
        words += std::string("; ") + label + " " + result["kept"].value(key, "");
    return words;
}

// "/dev/video0 (SPCA2650)" of a result line's camera, as the tool names a camera in its messages.
std::string camera_words(const nlohmann::json& result) {
    const nlohmann::json camera = result.value("camera", nlohmann::json::object());
    const std::string chip = camera.value("chip", "");
    return camera.value("node", "") + (chip.empty() ? "" : " (" + chip + ")");
}

// What an update says of its backup before the download, the same for one camera and for each
// of several: the places that held nothing to keep, then where the rest went.
std::vector<std::string> backup_lines(const nlohmann::json& result) {
    std::vector<std::string> lines = result.value("notes", std::vector<std::string>{});
    const nlohmann::json backup = result.value("backup", nlohmann::json::object());
    auto saved = [&](const char* key) { return backup.contains(key) && backup[key].is_string(); };
    std::string what, where;
    for (const auto& [key, label] :
         {std::pair<const char*, const char*>{"calibration", "calibration"}, {"exid", "extended ID"}}) {
        if (!saved(key)) continue;
        what += (what.empty() ? "" : " and ") + std::string(label);
        where += (where.empty() ? "" : " and ") + backup[key].get<std::string>();
    }
    const std::string window = saved("window") ? backup["window"].get<std::string>() : "";
    if (!what.empty())
        lines.push_back(what + " saved to " + where +
                        (window.empty() ? "" : ", the flash window to " + window));
    else if (!window.empty())
        lines.push_back("the flash window saved to " + window);
    return lines;
}

// The line that tells a successful update, the same for one camera and for each of several.
std::string updated_line(const nlohmann::json& result) {
    const nlohmann::json& identity = result["identity"];
    return camera_words(result) + ": updated; camera back as " + identity.value("node", "") + ", bcdDevice " +
           identity.value("bcd_device", "") + ", " + identity.value("product", "") + kept_words(result);
}

// Runs the library's update on this thread, which holds the camera's lock (recursive for its
// holder only), and shows its progress from another meanwhile.
int32_t run_with_progress(const Camera& c, std::vector<uint8_t>& image, Progress& progress, size_t slot) {
    // percent, done, m and cv live on this stack and the watcher uses them by reference, so it
    // must be joined before the function returns.
    float percent = 0.0f;
    bool done = false;
    std::mutex m;
    std::condition_variable cv;
    // The download writes the value as it goes; it is only shown, never decided on.
    auto shown = [&] {
        float value;
        __atomic_load(&percent, &value, __ATOMIC_RELAXED);
        progress.update(slot, value);
    };
    std::thread watcher([&] {
        // wait_for gives up the mutex while it waits and returns false after 100 ms without done,
        // which draws one update. Once done is set it returns true and the thread ends.
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) shown();
    });
    int32_t status = Camera_Updata(c.get(), image.data(), static_cast<uint32_t>(image.size()), &percent);
    {
        // Set under the mutex so that the change cannot fall between the watcher's test of done
        // and its going to sleep, where the notification would be missed.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watcher.join();
    // The watcher may have drawn last up to 100 ms before the end, so the final value is shown
    // once more on success. A failed run keeps its last drawn value.
    if (status == 0) shown();
    // Success alone does not complete the bar: status 0 with percent at 99.5 still passes false.
    progress.finish(slot, status == 0 && percent >= 100.0f);
    return status;
}

int update_one(const Options& options, Session& session, Camera& c, std::vector<uint8_t>& image,
               const Update_Args& args) {
    nlohmann::json result = {{"version", kJsonVersion},
                             {"event", "result"},
                             {"camera", c.identity(false)},
                             {"chip", c.chip},
                             {"usb_location", c.location()}};
    std::string location = c.location();
    std::string name = c.name();
    const int64_t devnum_before = c.identity(false).value("devnum", int64_t{-1});
    Camera_Update_Facts facts{};
    Camera_Get_Update_Facts(c.get(), &facts);
    Write_Lock lock(c, "update");
    Unit_Data data;
    std::vector<std::string> notes;
    try {
        data = save_backup(c, args.backup_dir, image, result, notes);
    } catch (const Tool_Error& e) {
        throw Tool_Error(e.code(),
                         name + ": update: backup failed, nothing was written to the camera: " + e.what());
    }
    result["start_ms"] = wall_ms();
    if (!notes.empty()) result["notes"] = notes;
    if (!options.json)
        for (const std::string& line : backup_lines(result)) message(name + ": update: " + line);

    int32_t status;
    {
        Stderr_Filter filter;
        Progress progress(Progress::style_for(options.json, filter.terminal_fd()), {name},
                          {c.identity(false)}, options.json ? 1 : filter.terminal_fd());
        status = run_with_progress(c, image, progress, 0);
    }
    result["end_ms"] = wall_ms();
    // Released through the device point it was taken with, before the recount drops it.
    lock.release();
    // Look at the camera again: where nothing was sent it is still counted; otherwise it may
    // be restarting, and it is waited for.
    Camera* back =
        nothing_sent(status) ? session.find_location(location) : wait_for_camera(session, location);
    result["status"] = status;
    if (status == 0 && back != nullptr && !in_rom_loader(*back)) {
        result["identity"] = back->identity(false);
        std::string failure;
        if (!args.replace_unit_data) failure = write_back(*back, data, result);
        if (!failure.empty()) {
            result["state"] = "updated, but its own data could not be written back and verified";
            std::string files, retry;
            for (const auto& [key, command] :
                 {std::pair<const char*, const char*>{"calibration", "calib restore"},
                  {"exid", "exid write"}}) {
                if (!result["backup"][key].is_string()) continue;
                const std::string file = result["backup"][key].get<std::string>();
                files += (files.empty() ? "" : " and ") + file;
                retry += (retry.empty() ? "" : " && ") + std::string("zelkora -d ") + shell_word(location) +
                         " " + command + " " + shell_word(file);
            }
            result["retry"] = retry;
            if (options.json) emit_line(result);
            message(name + ": updated, but " + failure + "; the saved data is in " + files +
                    "; write it back with: " + retry);
            return kExitFailed;
        }
        result["state"] = "updated";
        if (options.json)
            emit_line(result);
        else
            std::cout << updated_line(result) << "\n";
        return kExitSuccess;
    }
    std::string state = status == 0 ? (back == nullptr ? "not back on USB after the update"
                                                       : "in its ROM loader after the update")
                                    : observed_state(back, facts, devnum_before, status);
    result["state"] = state;
    result["retry"] = retry_command(location, args.image);
    if (options.json) emit_line(result);
    const std::string retry = back == nullptr ? "; once it is back on USB, retry with: " : "; retry with: ";
    // A failed download may have erased them: the saved copies are what a restore takes.
    std::string saved;
    for (const char* key : {"calibration", "exid"})
        if (result["backup"][key].is_string())
            saved += (saved.empty() ? "" : " and ") + result["backup"][key].get<std::string>();
    message(name + ": update failed (status " + std::to_string(status) + "); the camera is " + state + retry +
            result["retry"].get<std::string>() +
            (saved.empty() ? "" : "; its calibration and extended ID as they were are saved in " + saved));
    return kExitFailed;
}

// One child process per camera, each with its own registry; their JSON lines drive one bar each.
int update_parallel(const Options& options, const std::vector<Camera*>& cameras, const Update_Args& args) {
    struct Child {
        pid_t pid = -1;
        zelkora::Unique_Fd out;
        std::string pending, name, location;
        zelkora::Unique_Fd go;  // its standard input: "go" starts its download
        int exit = kExitFailed;
        bool identified = false;  // it has counted the cameras and waits for "go"
        bool told = false;        // it printed its result line
        nlohmann::json error =
            nlohmann::json::object();  // the error line of a process that ended without a result
    };
    std::vector<Child> children(cameras.size());
    std::vector<std::string> names;
    std::vector<nlohmann::json> identities;
    for (Camera* c : cameras) {
        names.push_back(c->name());
        identities.push_back(c->identity(false));
    }
    Progress progress(Progress::style_for(options.json, options.json ? 1 : 2), names, identities,
                      options.json ? 1 : 2);
    nlohmann::json results = nlohmann::json::array();
    // Reads what a child wrote and takes its whole lines; false at its end.
    auto take = [&](size_t slot) {
        Child& child = children[slot];
        char buffer[4096];
        ssize_t n = read(child.out.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) {
            child.out.reset();
            return false;
        }
        child.pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = child.pending.find('\n')) != std::string::npos) {
            nlohmann::json line = nlohmann::json::parse(child.pending.substr(0, end), nullptr, false);
            child.pending.erase(0, end + 1);
            if (!line.is_object()) continue;
            if (line.value("event", "") == "identified") child.identified = true;
            if (line.value("event", "") == "progress") progress.update(slot, line.value("percent", 0.0f));
            if (line.value("event", "") == "result") {
                if (line.value("status", -1) == 0) progress.finish(slot, true);
                results.push_back(line);
                child.told = true;
            }
            if (line.contains("error")) child.error = line;
        }
        return true;
    };
    for (size_t i = 0; i < cameras.size(); ++i) {
        Child& child = children[i];
        child.name = names[i];
        child.location = cameras[i]->location();
        int ends[2], go[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw Tool_Error(kExitFailed, "update: cannot start a process per camera");
        zelkora::Unique_Fd read_end(ends[0]), write_end(ends[1]);
        if (pipe2(go, O_CLOEXEC) != 0)
            throw Tool_Error(kExitFailed, "update: cannot start a process per camera");
        zelkora::Unique_Fd go_read(go[0]), go_write(go[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, go_read.get(), 0);
        std::vector<std::string> words = {"zelkora",      "--json",        "-d",
                                          child.location, "update",        "--yes",
                                          "--backup-dir", args.backup_dir, "--start-when-told"};
        if (args.replace_unit_data) words.push_back("--no-keep-unit-data");
        words.push_back(args.image);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int error = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        write_end.reset();
        go_read.reset();
        if (error != 0) {
            child.pid = -1;
            message(child.name + ": update: cannot start its process");
            continue;
        }
        child.out = std::move(read_end);
        child.go = std::move(go_write);
    }
    // Takes what the processes write until each has come as far as `reached` says, or ended.
    auto take_until = [&](const std::function<bool(const Child&)>& reached) {
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<size_t> slots;
            for (size_t i = 0; i < children.size(); ++i)
                if (children[i].out.valid() && !reached(children[i])) {
                    fds.push_back({children[i].out.get(), POLLIN, 0});
                    slots.push_back(i);
                }
            if (fds.empty()) return;
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            for (size_t k = 0; k < fds.size(); ++k)
                if (fds[k].revents != 0) take(slots[k]);
        }
    };
    // Each process identifies only its own camera when it starts, so they start together; none
    // holds its camera before all have identified theirs.
    take_until([](const Child& child) { return child.identified; });
    // A process that ended meanwhile must not end the parent with SIGPIPE.
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    for (Child& child : children) {
        if (!child.go.valid()) continue;
        if (child.out.valid() && write(child.go.get(), "go\n", 3) != 3)
            message(child.name + ": update: its process did not take the start");
        child.go.reset();
    }
    signal(SIGPIPE, before);
    take_until([](const Child&) { return false; });
    int code = kExitSuccess;
    for (Child& child : children) {
        if (child.pid < 0) {
            code = kExitFailed;
            continue;
        }
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.exit = WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
        if (child.exit != kExitSuccess && code == kExitSuccess) code = child.exit;
    }
    // Every camera has its result line, also one whose process stopped before the update began
    // (its error says why, as it said on standard error).
    for (size_t i = 0; i < children.size(); ++i) {
        Child& child = children[i];
        if (child.told) continue;
        nlohmann::json result = {
            {"version", kJsonVersion},
            {"event", "result"},
            {"camera", identities[i]},
            {"chip", cameras[i]->chip},
            {"usb_location", child.location},
            {"exit_code", child.exit == kExitSuccess ? kExitFailed : child.exit},
            {"error", child.error.value("error", child.pid < 0 ? "its process did not start"
                                                               : "its process ended without a result")}};
        results.push_back(result);
    }
    // The same words as an update of one camera: where the backups went, and what came back.
    for (const auto& r : results) {
        if (options.json) {
            emit_line(r);
            continue;
        }
        for (const std::string& line : backup_lines(r)) message(camera_words(r) + ": update: " + line);
        if (r.value("status", -1) == 0 && r.value("state", "") == "updated")
            std::cout << updated_line(r) << "\n";
    }
    return code;
}

// Asks on standard error, which keeps the question out of the output proper. Only "y", "Y" and
// "yes" agree; an empty line, other words or the end of input decline.
bool confirmed(const std::vector<Camera*>& cameras, const std::string& image) {
    std::string names;
    for (Camera* c : cameras) names += (names.empty() ? "" : ", ") + c->name();
    std::cerr << "Update " << names << " with " << image << "? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

int run_update(Options& options, Update_Args& args) {
    std::vector<uint8_t> image = read_file(args.image);
    // The retry command must work from any folder.
    if (char* full = realpath(args.image.c_str(), nullptr)) {
        args.image = full;
        free(full);
    }
    Image_Class kind = classify(image);
    if (!kind.accepted)
        throw Tool_Error(kExitFailed, "update: " + args.image + " is refused: " + kind.reason);
    // A process of a parallel update looks for its own camera only: the others are its siblings'.
    const bool one_of_several = args.start_when_told && options.devices.size() == 1;
    Session session(one_of_several ? options.devices.front() : std::string());
    std::vector<Camera*> cameras = session.select(options, true);
    for (Camera* c : cameras) {
        if (!kind.fits_chip(c->chip)) {
            std::string chips;
            for (const auto& chip : kind.chips) chips += (chips.empty() ? "" : ", ") + chip;
            throw Tool_Error(kExitFailed, c->name() + ": update: " + args.image + " is a " + kind.kind +
                                              " image for " + chips + ", not for " +
                                              (c->chip.empty() ? "this camera" : c->chip) +
                                              "; nothing was sent to the camera");
        }
    }
    if (!(options.yes || args.yes) && !confirmed(cameras, args.image))
        throw Tool_Error(kExitFailed, "update: not confirmed; no camera was changed");
    if (cameras.size() > 1) return update_parallel(options, cameras, args);
    if (args.start_when_told) {
        emit_line({{"version", kJsonVersion},
                   {"event", "identified"},
                   {"camera", cameras.front()->identity(false)}});
        std::string word;
        if (!std::getline(std::cin, word) || word != "go")
            throw Tool_Error(kExitFailed, "update: not started; no camera was changed");
    }
    return update_one(options, session, *cameras.front(), image, args);
}

}  // namespace

void add_update_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    auto args = std::make_shared<Update_Args>();
    auto* update = app.add_subcommand(
        "update",
        "Update the firmware: the image is checked against the camera's chip first, the calibration piece "
        "and extended ID are saved, then the download runs with its progress; the download replaces them, "
        "so once it is verified they are written back and verified");
    update->add_option("image", args->image, "Firmware image file")->required();
    update->add_flag("-y,--yes", args->yes, "Do not ask for confirmation");
    update->add_option("--backup-dir", args->backup_dir,
                       "Folder of the calibration and extended-ID backups (default: .)");
    update->add_flag("--no-keep-unit-data", args->replace_unit_data,
                     "Leave the calibration piece and extended ID as the image has them; without it they "
                     "are written back after the update and verified");
    // How a parallel update starts its processes together; no option for users.
    update->add_flag("--start-when-told", args->start_when_told)->group("");
    set.add(update, [&options, args] { return run_update(options, *args); });
}

}  // namespace zelkora_tool
