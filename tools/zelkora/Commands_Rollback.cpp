// SPDX-License-Identifier: LicenseRef-zelkora
// rollback: a flash window saved before an update written back piece by piece, each piece
// verified, onto the camera it was saved from; a failure says what the camera holds then.
#include <unistd.h>

#include <memory>

#include "Camera_Session.h"
#include "Exit_Codes.h"
#include "Extension_Unit_Class/Firmware_Image_Format.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "Files.h"
#include "Flash_Access.h"
#include "Flash_Window.h"
#include "Output.h"
#include "Unit_Identity.h"

namespace zelkora_tool {

namespace {

// A restarted camera is back on USB within this many one-second passes, or not at all.
constexpr int kReturnPasses = 30;

// The separator goes in only once `out` holds text, so an empty list gives an empty string and no
// separator trails.
std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : between) + p;
    return out;
}

// "3, 5-9, 12"
std::string piece_ranges(const std::vector<unsigned>& pieces) {
    // Expects ascending piece numbers without duplicates, as both callers' lists are, since they
    // are filled by counting pieces upward. {3, 5, 6, 7, 8, 9, 12} gives the runs 3, 5-9 and 12.
    std::vector<std::string> parts;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i;
        while (j + 1 < pieces.size() && pieces[j + 1] == pieces[j] + 1) ++j;
        // `j` is the last index of the run starting at `i`; a run of one piece is written as a
        // single number, without a dash.
        parts.push_back(std::to_string(pieces[i]) + (j > i ? "-" + std::to_string(pieces[j]) : ""));
        i = j + 1;
    }
    return joined(parts, ", ");
}

// The pointer refers into `window`, so it holds only while that vector lives unchanged. No bounds
// are checked here: the caller keeps `piece` below window.size() / kPieceSize.
const uint8_t* piece_of(const std::vector<uint8_t>& window, unsigned piece) {
    return window.data() + static_cast<size_t>(piece) * kPieceSize;
}

// The length compared is that of `data`, so callers pass one whole piece; an empty `data` would
// count as the same.
bool same_piece(const std::vector<uint8_t>& data, const std::vector<uint8_t>& window, unsigned piece) {
    return std::equal(data.begin(), data.end(), piece_of(window, piece));
}

bool all_erased(const std::vector<uint8_t>& data) {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; });
}

// Writes one piece and reads it back; the failure's text, empty when the piece holds `data`.
std::string write_verified(const Camera& c, unsigned piece, const uint8_t* data) {
    // The library works on a copy, while the check below compares with `data` itself, so the
    // result does not depend on what the call does to its buffer.
    std::vector<uint8_t> sent(data, data + kPieceSize);
    int32_t status = Write_ISP_Mem_Piece(c.get()->p_device, static_cast<uint16_t>(piece), sent.data());
    if (status != 0)
        return "the write of piece " + std::to_string(piece) + " failed with status " +
               std::to_string(status);
    // A write status of 0 is not taken as proof: only the bytes read back decide whether the piece
    // counts as written.
    std::vector<uint8_t> back(kPieceSize);
    status = Read_ISP_Mem_Piece(c.get()->p_device, static_cast<uint16_t>(piece), back.data());
    if (status != 0)
        return "the read-back of piece " + std::to_string(piece) + " failed with status " +
               std::to_string(status);
    if (!std::equal(back.begin(), back.end(), data))
        return "piece " + std::to_string(piece) + " read back differs from the saved window";
    return "";
}

// What the camera's window holds now, read from the camera: pieces as saved, those that differ,
// and its start.
nlohmann::json left_state(const Camera& c, const std::vector<uint8_t>& window) {
    // Used after a failed write, so nothing is assumed from what was sent: each piece is read
    // again. A full result carries `text`, `pieces_as_saved` and `pieces_differing`.
    nlohmann::json state;
    std::vector<unsigned> differing;
    unsigned pieces = static_cast<unsigned>(window.size() / kPieceSize);
    std::string start;
    for (unsigned p = 0; p < pieces; ++p) {
        std::vector<uint8_t> data(kPieceSize);
        int32_t status = Read_ISP_Mem_Piece(c.get()->p_device, static_cast<uint16_t>(p), data.data());
        // One unreadable piece ends the survey. The result then has only `text`, so a caller must
        // test for `pieces_differing` before using it.
        if (status != 0) {
            state["text"] = "a flash that could not be read back (piece " + std::to_string(p) + ", status " +
                            std::to_string(status) + "): what it holds is not known";
            return state;
        }
        if (!same_piece(data, window, p)) differing.push_back(p);
        // The comparison with the saved window comes first: a saved piece 0 that is itself all
        // 0xFF is reported as saved, not as blank.
        if (p == 0)
            start = same_piece(data, window, 0) ? "as saved"
                    : all_erased(data)          ? "blank: at its next restart it comes up in its ROM loader"
                                                : "neither as saved nor blank";
    }
    state["pieces_as_saved"] = pieces - differing.size();
    state["pieces_differing"] = differing;
    // With 64 pieces of which 0, 5 and 6 differ, this reads "61 of 64 pieces as saved; pieces 0,
    // 5-6 differ; its start (piece 0) ...".
    state["text"] = std::to_string(pieces - differing.size()) + " of " + std::to_string(pieces) +
                    " pieces as saved" +
                    (differing.empty() ? std::string() : "; pieces " + piece_ranges(differing) + " differ") +
                    "; its start (piece 0) " + start;
    return state;
}

Camera* wait_for_camera(Session& session, const std::string& location) {
    // The first look comes without a wait and the bound is inclusive, so there are kReturnPasses +
    // 1 looks, a second apart, before null is returned.
    for (int pass = 0; pass <= kReturnPasses; ++pass) {
        // Recounted on each pass, because the lookup goes by what the session last counted.
        session.recount();
        if (Camera* c = session.find_location(location)) return c;
        sleep(1);
    }
    return nullptr;
}

std::string shell_word(const std::string& s) {
    // Words made only of these characters stay as they are; an empty word must be quoted, or it
    // would vanish from the command line.
    if (!s.empty() &&
        s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-:") ==
            std::string::npos)
        return s;
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Everything that can refuse the rollback (chip family, window, camera identity, a failed read) is
// settled before the first write. After that, a failure is no longer thrown but reported with the
// state of the flash and a retry command.
int run_rollback(const Options& options, const std::string& file) {
    Loaded_Window saved = load_window(file);
    const nlohmann::json& d = saved.description;
    std::string saved_chip = d["camera"].value("chip", "");
    Session session;
    Camera& c = session.select_one(options);
    std::string name = c.name();
    const zelkora::image::Format* format = zelkora::image::format_for_chip(c.chip);
    if (format == nullptr || format->family != d["family"].get<int32_t>() || format->window != d["window"])
        throw Tool_Error(kExitFailed, name + ": rollback: " + file + " is the flash window of a " +
                                          (saved_chip.empty() ? "camera" : saved_chip + " camera") +
                                          " of another chip family; nothing was written");
    // Taken before the comparison, so that the list of differing pieces and the writes based on it
    // fall under the same lock.
    Write_Lock lock(c, "rollback");
    std::vector<unsigned> differing;
    unsigned pieces = static_cast<unsigned>(saved.image.size() / kPieceSize);
    std::vector<uint8_t> piece0;
    try {
        std::vector<std::string> differences =
            identity_differences(d["camera"], unit_identity(c), exids_after_update(d));
        if (!differences.empty())
            throw Tool_Error(kExitFailed, name + ": rollback: " + file + " was saved from another camera (" +
                                              joined(differences, "; ") + "); nothing was written");
        // Only pieces that differ are listed for writing, which also lets a retry pass over those
        // an earlier attempt already put right.
        for (unsigned p = 0; p < pieces; ++p) {
            std::vector<uint8_t> data = read_flash_piece(c, p);
            if (!same_piece(data, saved.image, p)) differing.push_back(p);
            // Moved only after the comparison above, as the move empties `data`.
            if (p == 0) piece0 = std::move(data);
        }
    } catch (const Tool_Error& e) {
        // No write has happened inside this try block, so the addition is true for each error
        // caught here; the test keeps the phrase from appearing twice. The exit code is passed on
        // unchanged.
        std::string text = e.what();
        if (text.find("nothing was written") == std::string::npos) text += "; nothing was written";
        throw Tool_Error(e.code(), text);
    }

    nlohmann::json doc = document("rollback");
    doc["camera"] = c.identity(false);
    doc["usb_location"] = c.location();
    doc["file"] = file;
    doc["pieces"] = pieces;
    doc["pieces_written"] = differing.size();
    std::string location = c.location();
    // While pieces of two firmwares lie side by side, the start stays erased and is written
    // last: a rollback cut short before that last piece leaves a camera that comes up in its
    // ROM loader (which a retry or an update puts right) rather than one that starts a torn
    // firmware.
    std::string failure;
    // True when a piece other than 0 must change: {4} and {0, 4} give true, {} and {0} give false.
    // With {0} alone there are no other pieces to protect, so piece 0 is written directly.
    bool rest = !differing.empty() && !(differing.size() == 1 && differing.front() == 0);
    // A start that is already blank, as after an earlier attempt that stopped midway, needs no
    // second erasing.
    if (rest && !all_erased(piece0)) {
        std::vector<uint8_t> blank(kPieceSize, 0xFF);
        failure = write_verified(c, 0, blank.data());
    }
    // The first failure stops further writes, as each one requires `failure` to be empty; piece 0
    // is left for the end.
    for (unsigned p : differing)
        if (failure.empty() && p != 0) failure = write_verified(c, p, piece_of(saved.image, p));
    // Piece 0 is written even if it is not in `differing`, because it may have been blanked above.
    // For {4, 5} the order is: blank 0, write 4, write 5, write 0.
    if (failure.empty() && !differing.empty()) failure = write_verified(c, 0, piece_of(saved.image, 0));

    if (!failure.empty()) {
        nlohmann::json state = left_state(c, saved.image);
        std::string retry = "zelkora -d " + shell_word(location) + " rollback " + shell_word(file);
        doc["outcome"] = "failed";
        doc["reason"] = failure;
        doc["state"] = state["text"];
        // Absent when the flash could not be read back to the end.
        if (state.contains("pieces_differing")) doc["pieces_differing"] = state["pieces_differing"];
        doc["retry"] = retry;
        if (options.json) emit(options, doc, "");
        message(name + ": rollback failed: " + failure + "; the camera holds " +
                state["text"].get<std::string>() + "; retry with: " + retry);
        return kExitFailed;
    }
    // Nothing was written, so the camera is not restarted either.
    if (differing.empty()) {
        doc["outcome"] = "rolled back";
        doc["state"] = "its flash window already held the saved one";
        emit(options, doc,
             name + ": rollback: the flash window already holds " + file + "; nothing was written\n");
        return kExitSuccess;
    }
    // The camera runs what it started with until it starts again from the pieces just written.
    int32_t restart = reset(c.get()->p_device);
    doc["restart_status"] = restart;
    // The flash is already right here, but the run still counts as failed because the camera is
    // not yet running what was written.
    if (restart != 0) {
        doc["outcome"] = "failed";
        doc["state"] =
            "flash window as saved, verified; not restarted: it runs its former firmware until it "
            "restarts";
        if (options.json) emit(options, doc, "");
        message(name + ": rollback: " + std::to_string(differing.size()) +
                " pieces written and verified, but its restart failed with status " +
                std::to_string(restart) + ": it runs its former firmware until it restarts");
        return kExitFailed;
    }
    // Released before the recounts below, which may replace the session's cameras; from here on
    // the code uses the copied `name` and `location` and the new `back`, no longer `c`.
    lock.release();
    Camera* back = wait_for_camera(session, location);
    // Null is tested first, since the product string can be read only from a camera that came
    // back. One that returns in its ROM loader is a failure even though each piece was verified.
    if (back == nullptr || std::string(back->strings.iProduct) == "ROM Loader") {
        std::string state =
            back == nullptr ? "not back on USB after its restart" : "in its ROM loader after its restart";
        doc["outcome"] = "failed";
        doc["state"] = "flash window as saved, verified; " + state;
        if (options.json) emit(options, doc, "");
        message(name + ": rollback: " + std::to_string(differing.size()) +
                " pieces written and verified, but the camera is " + state);
        return kExitFailed;
    }
    doc["outcome"] = "rolled back";
    doc["state"] = "flash window as saved, verified; restarted";
    doc["identity"] = back->identity(false);
    emit(options, doc,
         name + ": rolled back: " + std::to_string(differing.size()) + " of " + std::to_string(pieces) +
             " pieces written and verified; camera back as " + back->node() + ", bcdDevice " +
             doc["identity"]["bcd_device"].get<std::string>() + "\n");
    return kExitSuccess;
}

}  // namespace

void add_rollback_commands(CLI::App& app, Command_Set& set) {
    Options& options = set.options;
    // Shared with the command's callback, because the parser fills the string and the callback
    // reads it after this function has returned. `options` is held by reference, so `set.options`
    // must outlive the callback.
    auto file = std::make_shared<std::string>();
    auto* rollback = app.add_subcommand(
        "rollback",
        "Write back a flash window saved before an update (FILE-window.json), each piece verified; only onto "
        "the camera it was saved from");
    rollback->add_option("file", *file, "The saved window's description (zelkora-ID-window.json)")
        ->required();
    set.add(rollback, [&options, file] { return run_rollback(options, *file); });
}

}  // namespace zelkora_tool
