// SPDX-License-Identifier: LicenseRef-zelkora
// The tool's update under one failed request at each position of its whole run (identification,
// backup, update, write-back): the state it reports is the state the flash and the bus show
// when it ends, and from every state on the bus the retry command it prints completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "../tool/Tool_Fixture.h"
#include "Families.h"
#include "Scenario_Json.h"

namespace fault_matrix {
namespace {

using zelkora_test::Tool_Run;

constexpr size_t kPiece = 4096;
// 512 KiB, or 128 pieces of 4096 bytes. The update window covers the first f.window bytes; what
// follows must stay as it was.
constexpr size_t kFlashBytes = 0x80000;
// The bus location of port "1" given in camera_scenario(). The printed retry has to name the
// camera by it, so the two must change together.
const char* const kLocation = "usb-0000:00:14.0-1";

// Runs of one family when not every position is asked for: an even choice among the sample
// (fewer in a sanitizer build, where each run's processes start several times slower).
constexpr size_t kToolRuns = kSanitizedBuild ? 4 : 12;

// Looks at the first two bytes and needs them to be there. Both must be 0x00 or both 0xFF; a start
// of 0x00 0xFF is not blank.
bool blank(const Bytes& flash) {
    return (flash[0] == 0x00 && flash[1] == 0x00) || (flash[0] == 0xFF && flash[1] == 0xFF);
}

// The window as a verified update leaves it: the image, zeros after it, and the unit's own
// calibration piece and extended ID where `kept` is given.
Bytes updated_window(const Family& f, const Bytes& image, const Bytes* kept) {
    // The unit's data goes in last, because the image and its zeros cover those places too. Of the
    // extended ID's piece 16 bytes are kept and the rest comes from the image. The image must fit
    // in f.window.
    Bytes window(f.window, 0x00);
    std::copy(image.begin(), image.end(), window.begin());
    if (kept != nullptr) {
        const size_t calibration = f.user_pieces[0] * kPiece;
        std::copy_n(kept->begin() + static_cast<long>(calibration), kPiece,
                    window.begin() + static_cast<long>(calibration));
        std::copy_n(kept->begin() + static_cast<long>(f.exid_address()), 16,
                    window.begin() + static_cast<long>(f.exid_address()));
    }
    return window;
}

// Compares the front of the flash and ignores what lies past the window. A file that is too short
// gives false instead of a read past its end.
bool window_is(const Bytes& flash, const Bytes& window) {
    return flash.size() >= window.size() && std::equal(window.begin(), window.end(), flash.begin());
}

// The window but for the pieces that hold the calibration and the extended ID.
bool window_is_except_unit_data(const Family& f, const Bytes& flash, const Bytes& window) {
    // The size check must come first, since the copies below write into the pieces at their flash
    // addresses.
    if (flash.size() < window.size()) return false;
    // Overwrites the two pieces in a copy with the expected bytes, so that they compare equal
    // whatever they held. Whole pieces are masked, so the bytes around the extended ID are not
    // judged either.
    Bytes masked = flash;
    for (size_t piece : {static_cast<size_t>(f.user_pieces[0]), static_cast<size_t>(f.exid_piece)})
        std::copy_n(window.begin() + static_cast<long>(piece * kPiece), kPiece,
                    masked.begin() + static_cast<long>(piece * kPiece));
    return window_is(masked, window);
}

// Compares the full calibration piece and the 16 bytes of the extended ID. It does not check
// sizes: the caller runs window_is_except_unit_data() first, which refuses a flash shorter than
// the window.
bool unit_data_is(const Family& f, const Bytes& flash, const Bytes& original) {
    const size_t calibration = f.user_pieces[0] * kPiece;
    return std::equal(original.begin() + static_cast<long>(calibration),
                      original.begin() + static_cast<long>(calibration + kPiece),
                      flash.begin() + static_cast<long>(calibration)) &&
           std::equal(original.begin() + static_cast<long>(f.exid_address()),
                      original.begin() + static_cast<long>(f.exid_address() + 16),
                      flash.begin() + static_cast<long>(f.exid_address()));
}

// The commands of a printed retry: one or several "zelkora ..." joined by " && ".
std::vector<std::string> commands_of(const std::string& retry) {
    // "zelkora a && zelkora b" gives two commands; the 4 added to `end` is the length of the
    // separator. An empty text gives one empty command, not none, so a result without a retry
    // fails the caller's prefix check.
    std::vector<std::string> commands;
    size_t start = 0;
    for (;;) {
        const size_t end = retry.find(" && ", start);
        commands.push_back(retry.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return commands;
        start = end + 4;
    }
}

class Tool_Update_Matrix : public zelkora_test::Tool_Test, public testing::WithParamInterface<const char*> {
protected:
    // `flash` is the image the camera starts with; `save` and `state` are the files the test reads
    // afterwards to see what the run left. A retry passes the flash saved by one run as the start
    // of the next.
    nlohmann::json camera_scenario(const std::string& flash, const std::string& save,
                                   const std::string& state, bool in_loader) {
        // A camera the failure left in its ROM loader starts in it.
        return zelkora_test::scenario_json(
            {zelkora_test::camera_json(GetParam(), "/dev/video0",
                                       {{"usb", {{"serial", "CAM42"}, {"port", "1"}}},
                                        {"flash_image", flash},
                                        {"flash_save", save},
                                        {"state_save", state},
                                        {"rom_loader", in_loader}})});
    }
};

// The last result line of a run, or null when the tool ended before the update.
nlohmann::json result_of(const Tool_Run& r) {
    // Lines that are not JSON are passed over: with exceptions off the parser returns a discarded
    // value, which is not an object. Later results replace earlier ones, and text after the last
    // newline is not looked at.
    nlohmann::json result;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        nlohmann::json line = nlohmann::json::parse(r.out.substr(start, end - start), nullptr, false);
        if (line.is_object() && line.value("event", "") == "result") result = line;
    }
    return result;
}

// A clean update supplies the list of requests. Each chosen run then starts from the original
// flash with one fault, and its reported state is compared with the saved flash and bus state. If
// the camera is still on the bus, the printed retry is carried out on what was left. Findings are
// collected in `figures` and checked after the loop, so one bad run does not hide the others.
TEST_P(Tool_Update_Matrix, ReportedStateIsTheCamerasAndTheRetryCompletes) {
    const Family& f = family_of(GetParam());
    Bytes original = zelkora_test::pattern(kFlashBytes, 91);
    original[0] = 0x89;  // a start that boots
    write_bytes(path("original.bin"), original);
    const Bytes image = zelkora_test::image_for(f.chip);
    write_bytes(path("image.bin"), image);
    // Takes the calibration and extended ID from the original flash, because a complete update has
    // to write them back over the image.
    const Bytes kept_window = updated_window(f, image, &original);
    const std::string args = "--json update --yes image.bin";

    Tool_Run clean =
        run(scenario(camera_scenario(path("original.bin"), path("clean.bin"), path("clean.state"), false),
                     "clean"),
            args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_TRUE(window_is(read_bytes(path("clean.bin")), kept_window));
    // The faults below are bound to camera 0, so positions must be counted among its requests
    // alone.
    std::vector<vcam::Event> requests;
    for (const vcam::Event& e : request_log("clean"))
        if (e.camera == 0) requests.push_back(e);
    ASSERT_FALSE(requests.empty());

    std::vector<Fault_Run> runs = fault_runs(requests);
    if (!every_position() && runs.size() > kToolRuns) {
        std::vector<Fault_Run> chosen;
        // Spreads the choice evenly: of 40 runs, 12 are taken at 0, 3, 6, 10, 13 and so on up to
        // 36. The size check above keeps the step at one or more, so no run is chosen twice.
        for (size_t i = 0; i < kToolRuns; ++i) chosen.push_back(runs[i * runs.size() / kToolRuns]);
        runs = chosen;
    }

    Figures figures;
    size_t told = 0;
    for (const Fault_Run& fr : runs) {
        const Fault_Kind& kind = kFaultKinds[fr.kind];
        const std::string name = std::string(GetParam()) + " tool update: " + kind.name + " at request " +
                                 std::to_string(fr.position) + " of " + std::to_string(requests.size());
        nlohmann::json s =
            camera_scenario(path("original.bin"), path("after.bin"), path("after.state"), false);
        // The scenario names the error as text. A value not listed here becomes "ENODEV", so a new
        // fault kind with another error needs its own line.
        const char* error = kind.error == EIO         ? "EIO"
                            : kind.error == EPIPE     ? "EPIPE"
                            : kind.error == ETIMEDOUT ? "ETIMEDOUT"
                                                      : "ENODEV";
        s["faults"] = {{{"errno", error}, {"count", kind.count}, {"camera", 0}, {"skip", fr.position}}};
        // Without this, a run that saved no state would be judged by the file of the run before;
        // now the ASSERT below catches it.
        std::filesystem::remove(path("after.state"));
        Tool_Run r = run(scenario(s, "run"), args);
        const Bytes after = read_bytes(path("after.bin"));
        const nlohmann::json shown = nlohmann::json::parse(read_bytes(path("after.state")), nullptr, false);
        ASSERT_TRUE(shown.is_object()) << name << ": no state saved";
        // A device that answers ENODEV to everything is as good as gone from USB for any host:
        // its node may still be there, but nothing reaches the camera.
        const bool node_there = shown.value("on_usb", false);
        // Where the run's requests fell (a restart's search makes a varying number of them),
        // the fault may not have come at all.
        bool answered_enodev = false;
        // Looks for the error in the run's own log, since a permanent fault placed after the last
        // request this run made never fired.
        for (const vcam::Event& e : request_log("run"))
            answered_enodev = answered_enodev || e.error == ENODEV;
        // The camera counts as off the bus if its node is gone, or if the permanent fault did
        // strike. If that fault never came, the node decides alone.
        const bool on_usb = node_there && !(kind.count < 0 && answered_enodev);
        const bool loader = shown.value("rom_loader", false);
        const nlohmann::json result = result_of(r);
        const std::string state =
            result.is_object() ? result.value("state", "") : "refused before the update";

        // Stays empty while the report agrees with what the camera shows. Each state the tool can
        // report has its branch below, matched by its exact text, so rewording a state in the tool
        // means changing it here as well.
        std::string differs;
        if (!result.is_object()) {
            if (r.status == 0) differs = "exit 0 without a result";
            // Without a result the update must not have begun, so the entire flash is compared,
            // not just the window.
            if (after != original) differs += "; the flash changed although the update did not start";
        } else if (state == "updated") {
            // Success demands all three: exit 0, the image with the unit's own data in the window,
            // and a camera on the bus outside its loader.
            if (r.status != 0) differs = "exit " + std::to_string(r.status);
            if (!window_is(after, kept_window))
                differs += "; the window is not the image with the unit's data";
            if (!on_usb || loader) differs += "; it does not run the new image";
        } else if (state == "updated, but its own data could not be written back and verified") {
            // The two pieces with the unit's data are left out, because their content is what this
            // state declares uncertain; the rest of the window must be the image.
            if (!window_is_except_unit_data(f, after, kept_window))
                differs += "; the window is not the image";
            if (loader) differs += "; it runs its ROM loader";
        } else if (state == "not back on USB after the update" ||
                   state == "not back on USB after its restart") {
            // Uses on_usb, so a camera whose node remains but which answers ENODEV for good also
            // fits this report.
            if (on_usb) differs = "it is on USB";
        } else if (state == "in its ROM loader after the update" ||
                   state == "in its ROM loader: it runs no firmware until an update completes") {
            // Uses node_there and not on_usb: the report fits a camera in its loader even if the
            // permanent fault has silenced it.
            if (!node_there || !loader) differs = "it is not in its ROM loader on USB";
        } else if (state ==
                   "in its ROM loader, under its firmware's USB identity: it runs no firmware until an "
                   "update "
                   "completes") {
            // The saved product string separates the two loader states: here it must be something
            // other than "ROM Loader", as the camera still shows its firmware's identity.
            if (!node_there || !loader || shown.value("product", "") == "ROM Loader")
                differs = "not its loader in place";
        } else if (state ==
                   "running its old firmware, but the start of its stored image is blank: at its next "
                   "restart "
                   "it comes up in its ROM loader") {
            // The firmware goes on running although the flash it would start from is blank, so the
            // run state and the flash are checked separately.
            if (!on_usb || loader || !blank(after)) differs = "not a running firmware over a blank start";
        } else if (state == "running its old firmware") {
            // Compares the whole window with the original, so a partly written image cannot pass
            // as the old firmware.
            if (!on_usb || loader || !window_is(after, Bytes(original.begin(), original.begin() + f.window)))
                differs = "not the old firmware running over its whole image";
        } else if (state == "on USB, but the start of its stored image cannot be read") {
            if (!node_there) differs = "it is not on USB";
        } else if (state ==
                   "on USB, but the start of its stored image cannot be read; the update wrote nothing to "
                   "it") {
            // "Wrote nothing" is held to the full flash, including what lies past the window.
            if (!node_there || after != original) differs = "the update wrote to it";
        } else {
            // A state this test does not know counts as a wrong one, so a new state in the tool
            // fails here until it gets a branch.
            differs = "a state the tool does not tell";
        }
        if (result.is_object() && r.status == 0 && state != "updated") differs += "; exit 0 for a failure";

        // The printed retry, on the camera as the failure left it, without the fault.
        bool retry_failed = false;
        // A refused run has no result to take a retry from, and a camera off the bus cannot be
        // reached by one, so neither is tried.
        if (result.is_object() && state != "updated" && on_usb) {
            const std::vector<std::string> commands = commands_of(result.value("retry", ""));
            const bool writes_back =
                state == "updated, but its own data could not be written back and verified";
            // Carries the flash from command to command: what one leaves in retried.bin becomes
            // the left.bin of the next, as it would on a real camera.
            Bytes left = after;
            // A loader under its firmware's identity is not started with rom_loader set; the
            // product must read "ROM Loader" for that.
            bool shows_loader = loader && shown.value("product", "") == "ROM Loader";
            for (size_t i = 0; i < commands.size() && !retry_failed; ++i) {
                const std::string& command = commands[i];
                const std::string expected = writes_back
                                                 ? "zelkora -d " + std::string(kLocation) + " "
                                                 : "zelkora update -d " + std::string(kLocation) + " ";
                // A position of 0 means that the command begins with the expected text. The prefix
                // pins the subcommand's place and the camera's location, and leaves the arguments
                // after it open.
                if (command.rfind(expected, 0) != 0) {
                    retry_failed = true;
                    break;
                }
                write_bytes(path("left.bin"), left);
                // This scenario has no faults. run() takes the arguments alone, so the leading
                // "zelkora " is cut off the printed command.
                Tool_Run again = run(scenario(camera_scenario(path("left.bin"), path("retried.bin"),
                                                              path("retried.state"), shows_loader),
                                              "retry"),
                                     command.substr(std::string("zelkora ").size()), "y\n");
                left = read_bytes(path("retried.bin"));
                // A command that succeeded should have brought the camera out of its loader, so
                // the next one starts with it running firmware. After a failure the loop ends
                // anyway.
                shows_loader = false;
                retry_failed = again.status != 0;
            }
            // The update's retry brings the verified image; the write-back's brings the unit's data.
            if (!retry_failed)
                retry_failed = writes_back ? !(window_is_except_unit_data(f, left, kept_window) &&
                                               unit_data_is(f, left, original))
                                           : !window_is_except_unit_data(f, left, kept_window);
        }

        // Success is counted from the window alone; a wrong exit status or bus state shows up
        // under wrong_states. The state whose own data could not be written back counts as a
        // refusal, since it is not a plain "updated".
        ++figures.runs;
        if (state == "updated") {
            if (window_is(after, kept_window))
                ++figures.successes;
            else
                ++figures.false_successes;
        } else {
            ++figures.refusals;
        }
        // Checks the bytes past the window, which no outcome may change. The size comparison comes
        // first, so a truncated save counts as damage and is not read past its end.
        if (!(after.size() == original.size() &&
              std::equal(original.begin() + f.window, original.end(), after.begin() + f.window)))
            ++figures.damaged;
        ++figures.reported[state];
        if (!differs.empty()) ++figures.wrong_states;
        if (retry_failed) ++figures.failed_retries;
        // Prints at most 8 findings per family with the tool's stderr; the rest appear in the
        // figures.
        if ((!differs.empty() || retry_failed) && told++ < 8)
            ADD_FAILURE() << name << ": reported \"" << state << "\""
                          << (differs.empty() ? "" : ", but " + differs)
                          << (retry_failed ? "; the retry did not complete" : "") << "\n"
                          << r.err;
    }
    // Recorded and printed before the checks, so the figures are there for a failing family too.
    record_figures(GetParam(), "tool update", figures);
    std::cout << "[fault matrix] " << figures_line(GetParam(), "tool update", figures) << std::endl;
    EXPECT_EQ(figures.false_successes, 0u);
    EXPECT_EQ(figures.damaged, 0u);
    EXPECT_EQ(figures.wrong_states, 0u);
    EXPECT_EQ(figures.failed_retries, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, Tool_Update_Matrix, testing::ValuesIn(zelkora_test::kChipFamilies),
                         zelkora_test::family_name);

}  // namespace
}  // namespace fault_matrix
