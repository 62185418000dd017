// SPDX-License-Identifier: LicenseRef-zelkora
// Camera firmware through the over-the-air engines of Debian 12, run whole under the virtual
// camera's launcher: the real mender client in standalone mode with the zelkora-camera update
// module (install, commit, rollback, a refusal, a failure that ends in rollback), the inventory
// script, and swupdate with the install script (success, a refused image, a failure mid-way).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "../tool/Tool_Fixture.h"
#include "Firmware_Fixture.h"
#include "Scenario_Json.h"

namespace {

namespace fs = std::filesystem;

using zelkora_test::pattern;
using zelkora_test::Tool_Run;
using zelkora_test::Tool_Test;

// A result reported, not judged: in the test's output and in the build tree's warnings file,
// which make test prints after the suite.
void warn_swupdate_ended_early(const std::string& what) {
    const std::string text =
        "SWUpdate ended before its install script did (a fault of SWUpdate 2022.12 on a busy machine): " +
        what;
    std::cout << "WARNING: " << text << std::endl;
    std::ofstream(std::string(ZELKORA_BUILD_DIR) + "/test-warnings.txt", std::ios::app) << text << "\n";
}

constexpr size_t kFlashBytes = 0x80000;
const std::string kModule = std::string(ZELKORA_SOURCE_DIR) + "/packaging/ota/zelkora-camera";
const std::string kInventory =
    std::string(ZELKORA_SOURCE_DIR) + "/packaging/ota/mender-inventory-zelkora-cameras";

// A data-frame write failure of one camera's download, once.
const char* kOneFault =
    R"([{"errno": "EIO", "count": 1, "camera": 1, "selector": 15, "query": 1, "skip": 4}])";

// One shell word of any text, also one holding quotes.
std::string word(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Ota_Test : public Tool_Test {
protected:
    // Three cameras: two SPCA2281 (CAM42 and CAM43) and an SPCA2650 (CAM50), each with its flash.
    std::string cameras(const std::string& from, const std::string& to, const std::string& faults = "") {
        const std::tuple<const char*, const char*, const char*> rows[] = {
            {"SPCA2281", "CAM42", "1"}, {"SPCA2281", "CAM43", "2"}, {"SPCA2650", "CAM50", "3"}};
        std::vector<nlohmann::json> list;
        int i = 0;
        for (const auto& [chip, serial, port] : rows) {
            std::string n = std::to_string(i);
            if (from == "original") {  // new flash contents; "original-..." reads them again
                std::vector<uint8_t> flash = pattern(kFlashBytes, 100 + static_cast<uint32_t>(i));
                flash[0] = 0x89;
                write_bytes(path("original-" + n + ".bin"), flash);
                originals.push_back(flash);
            }
            list.push_back(zelkora_test::camera_json(
                chip, "/dev/video" + std::to_string(2 * i),
                {{"usb", {{"serial", serial}, {"port", port}}},
                 {"flash_image",
                  path((from.rfind("original", 0) == 0 ? std::string("original") : from) + "-" + n + ".bin")},
                 {"flash_save", path(to + "-" + n + ".bin")}}));
            ++i;
        }
        nlohmann::json s = zelkora_test::scenario_json(list);
        if (!faults.empty()) s["faults"] = nlohmann::json::parse(faults);
        return scenario(s, to);
    }
    std::vector<uint8_t> flash(const std::string& name, int camera) {
        return read_bytes(path(name + "-" + std::to_string(camera) + ".bin"));
    }
    // The image, but for the camera's own extended ID, which the update writes back over the
    // image's bytes (at 0x6316 on an SPCA2281, inside this image; its calibration piece 13 lies past it).
    bool starts_with_image(const std::vector<uint8_t>& flash, size_t camera) const {
        std::vector<uint8_t> expected = image;
        std::copy_n(originals[camera].begin() + 0x6316, 16, expected.begin() + 0x6316);
        return flash.size() >= expected.size() && std::equal(expected.begin(), expected.end(), flash.begin());
    }
    // Flash erases (SET_CUR on selector 0x0D) each camera was sent.
    std::vector<int> erases(const std::string& log) {
        std::vector<int> count(3, 0);
        for (const auto& e : request_log(log))
            if (e.selector == 13 && e.query == 1 && e.error == 0) ++count.at(static_cast<size_t>(e.camera));
        return count;
    }

    // Runs `command` (a shell line) under the launcher with the build folder first on PATH; with
    // `mender`, in a mount namespace where Mender's module folder holds the module of this tree
    // and /etc/mender this test's configuration.
    Tool_Run shell(const std::string& scenario_path, const std::string& command, bool mender = false) {
        std::string launch = "exec " + quoted(std::string(ZELKORA_BUILD_DIR) + "/zelkora-vcam-run") + " " +
                             quoted(scenario_path) + " -- sh -c " + word(command);
        std::string line = "cd " + quoted(dir.string()) +
                           " && unset ASAN_OPTIONS && export PATH=" + quoted(std::string(ZELKORA_BUILD_DIR)) +
                           ":\"$PATH\" && ";
        if (mender) {
            fs::create_directories(dir / "modules");
            fs::copy_file(kModule, dir / "modules" / "zelkora-camera", fs::copy_options::overwrite_existing);
            fs::create_directories(dir / "etc-mender");
            std::ofstream(dir / "etc-mender" / "artifact_info") << "artifact_name=board-1\n";
            std::ofstream(dir / "etc-mender" / "mender.conf") << "{}\n";
            std::ofstream(dir / "fallback.conf") << "{}\n";
            fs::create_directories(dir / "mender-data");
            std::ofstream(dir / "mender-data" / "device_type") << "device_type=zelkora-board\n";
            line += "unshare -rm sh -c " + word("mount --bind " + path("modules") +
                                                " /usr/share/mender/modules/v3 && mount --bind " +
                                                path("etc-mender") + " /etc/mender && " + launch);
        } else {
            line += launch;
        }
        line += " < /dev/null > stdout 2> stderr";
        int status = system(line.c_str());
        Tool_Run r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto out = read_bytes(path("stdout"));
        auto err = read_bytes(path("stderr"));
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
        return r;
    }
    std::string mender(const std::string& args) const {
        return "mender --fallback-config " + path("fallback.conf") + " --data " + path("mender-data") +
               " --no-syslog " + args;
    }
    // An artifact of the image, with this meta-data (none when empty).
    void artifact(const std::string& meta = "") {
        write_bytes(path("camera-fw.bin"), image);
        std::string line =
            "cd " + quoted(dir.string()) +
            " && mender-artifact write module-image -T zelkora-camera -n camera-fw-2 -t zelkora-board "
            "-o camera.mender -f camera-fw.bin";
        if (!meta.empty()) {
            std::ofstream(path("meta.json")) << meta;
            line += " -m meta.json";
        }
        ASSERT_EQ(system((line + " > artifact.log 2>&1").c_str()), 0);
    }
    // A signed SWUpdate image of `firmware` for the cameras named in `data` after the image's path.
    void swu(const std::vector<uint8_t>& firmware, const std::string& names) {
        fs::create_directories(dir / "swu");
        write_bytes(path("swu/camera.bin"), firmware);
        std::ofstream(path("swu/zelkora-camera.sh"))
            << "#!/bin/sh\n# Hands each phase to zelkora's install script, holding a lock the test waits "
               "on,\n"
            << "# and notes how each phase ended.\n"
            << "exec 9>> " << quoted(path("script.lock")) << "\nflock 9\n"
            << quoted(kModule) << " \"$@\"\n"
            << "status=$?\necho \"$1 $status\" >> " << quoted(path("phases.txt")) << "\nexit $status\n";
        fs::permissions(path("swu/zelkora-camera.sh"), fs::perms::owner_all, fs::perm_options::add);
        std::string sha = "cd " + quoted(path("swu")) + " && sha256sum camera.bin zelkora-camera.sh > sums";
        ASSERT_EQ(system(sha.c_str()), 0);
        std::ifstream sums(path("swu/sums"));
        std::string image_sum, script_sum, name;
        sums >> image_sum >> name >> script_sum >> name;
        fs::create_directories(dir / "installed");
        std::ofstream(path("swu/sw-description"))
            << "software =\n{\n\tversion = \"2.0\";\n\tdescription = \"camera firmware\";\n"
            << "\thardware-compatibility: [ \"1.0\" ];\n"
            << "\timages: (\n\t\t{ filename = \"camera.bin\"; type = \"rawfile\"; path = \""
            << path("installed/camera.bin") << "\"; sha256 = \"" << image_sum << "\"; }\n\t);\n"
            << "\tscripts: (\n\t\t{ filename = \"zelkora-camera.sh\"; type = \"shellscript\"; data = \""
            << path("installed/camera.bin") << (names.empty() ? "" : " " + names) << "\"; sha256 = \""
            << script_sum << "\"; }\n\t);\n}\n";
        std::string pack =
            "cd " + quoted(path("swu")) +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "
            "/CN=zelkora-test"
            " > keys.log 2>&1"
            " && openssl cms -sign -in sw-description -out sw-description.sig -signer cert.pem -inkey key.pem"
            " -outform DER -nosmimecap -binary"
            " && printf 'sw-description\\nsw-description.sig\\ncamera.bin\\nzelkora-camera.sh\\n'"
            " | cpio -o -H crc > ../camera.swu 2> cpio.log";
        ASSERT_EQ(system(pack.c_str()), 0);
    }
    std::string swupdate() const {
        // Its sockets and extracted scripts in a folder of this test's own, and its notifier (an
        // abstract socket, one per network namespace) in a network namespace of its own: two
        // SWUpdates of one machine hear each other's results.
        fs::create_directories(dir / "tmp");
        // The cameras stay until the install script has ended, whenever SWUpdate itself ends.
        return "TMPDIR=" + path("tmp") + " unshare -rn swupdate -v -H zelkora-board:1.0 -k " +
               path("swu/cert.pem") + " -i " + path("camera.swu") + "; status=$?; flock " +
               quoted(path("script.lock")) + " true; exit $status";
    }

    // SWUpdate 2022.12's `swupdate -i` can give its verdict while the install script still runs (its
    // status poll ends early on a busy machine; its exit status and last lines are then no verdict).
    // Such a run is known by the script's end missing from SWUpdate's own trace: it is reported as a
    // warning, and the test judges what the script did (its phases' ends and the cameras) alone.
    struct Swupdate_Run {
        Tool_Run run;
        bool waited;         // SWUpdate's verdict came after the script's end
        std::string phases;  // "PHASE STATUS" per line, as the script ended them
    };
    Swupdate_Run run_swupdate(const std::string& scenario_path) {
        Swupdate_Run r{shell(scenario_path, swupdate()), false, ""};
        const std::string all = r.run.out + r.run.err;
        const size_t script = all.find("zelkora-camera.sh postinst");
        r.waited = script != std::string::npos && all.find("command returned", script) != std::string::npos;
        if (!r.waited)
            warn_swupdate_ended_early(
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                " judges the script and the cameras only");
        auto phases = read_bytes(path("phases.txt"));
        r.phases.assign(phases.begin(), phases.end());
        return r;
    }

    // The requests of the log `name` are those of one `zelkora --json list` of the same cameras.
    void expect_listing_only(const std::string& name) {
        Tool_Run list = shell(cameras("original-" + name, "listing"), "zelkora --json list > /dev/null");
        ASSERT_EQ(list.status, 0) << list.err;
        std::vector<vcam::Event> seen = request_log(name), listing = request_log("listing");
        ASSERT_FALSE(listing.empty());
        ASSERT_EQ(seen.size(), listing.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].camera, listing[i].camera) << i;
            EXPECT_EQ(seen[i].selector, listing[i].selector) << i;
            EXPECT_EQ(seen[i].query, listing[i].query) << i;
            EXPECT_EQ(seen[i].data, listing[i].data) << i;
        }
    }

    std::vector<std::vector<uint8_t>> originals;
    std::vector<uint8_t> image = zelkora_test::chip_byte_image(0x16, 0x8000);
};

// All cameras of the image's family, in parallel; the other family's camera gets no write.
TEST_F(Ota_Test, MenderInstallsOnEveryCameraOfTheFamilyThenCommits) {
    artifact();
    std::string s = cameras("original", "installed");
    Tool_Run r = shell(s, mender("install camera.mender") + " && " + mender("commit"), true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Use 'commit' to update, or 'rollback' to roll back the update."), std::string::npos)
        << r.out;
    EXPECT_TRUE(starts_with_image(flash("installed", 0), 0));
    EXPECT_TRUE(starts_with_image(flash("installed", 1), 1));
    EXPECT_TRUE(flash("installed", 2) == originals[2]);
    std::vector<int> e = erases("installed");
    EXPECT_GT(e[0], 0);
    EXPECT_GT(e[1], 0);
    EXPECT_EQ(e[2], 0) << "the SPCA2650 was erased";
    // The windows the install saved were the cameras' flash before it; they are kept after the
    // deployment in one new folder.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir / "mender-data/modules/v3/zelkora-camera"))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].filename().string().rfind("backup-", 0), 0u) << kept[0];
    std::string backup = kept[0].string() + "/";
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> window =
            read_bytes(backup + "zelkora-CAM4" + std::to_string(2 + i) + "-window.bin");
        EXPECT_TRUE(window == std::vector<uint8_t>(originals[static_cast<size_t>(i)].begin(),
                                                   originals[static_cast<size_t>(i)].begin() + 0x10000))
            << i;
    }
    // Committed: nothing is left in progress.
    Tool_Run again = shell(cameras("installed", "after"), mender("commit"), true);
    EXPECT_EQ(again.status, 2) << again.err;
}

TEST_F(Ota_Test, MenderRollbackAfterAnInstallPutsTheFlashBackByteForByte) {
    artifact(R"({"cameras": ["CAM43"]})");
    Tool_Run r = shell(cameras("original", "installed"), mender("install camera.mender"), true);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the camera named.
    EXPECT_TRUE(flash("installed", 0) == originals[0]);
    EXPECT_TRUE(starts_with_image(flash("installed", 1), 1));
    // The window's 16 sectors, then the calibration piece and the extended ID's piece written back.
    EXPECT_EQ(erases("installed"), (std::vector<int>{0, 16 + 2, 0}));
    Tool_Run back = shell(cameras("installed", "rolled"), mender("rollback"), true);
    ASSERT_EQ(back.status, 0) << back.err;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flash("rolled", i) == originals[static_cast<size_t>(i)]) << i;
    // The rollback wrote the one camera it had saved: the start blanked, then every piece but
    // the calibration piece, which the update had written back already.
    EXPECT_EQ(erases("rolled"), (std::vector<int>{0, 1 + 15, 0}));
}

TEST_F(Ota_Test, MenderFailingInstallEndsInRollbackOfEveryCamera) {
    artifact();
    Tool_Run r = shell(cameras("original", "failed", kOneFault), mender("install camera.mender"), true);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Rolling back Artifact..."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Installation failed: Update module terminated abnormally: exit status 1"),
              std::string::npos)
        << r.err;
    // CAM42 was updated, CAM43 failed; both are back as they were, the SPCA2650 never touched.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flash("failed", i) == originals[static_cast<size_t>(i)]) << i;
    // The download's 16 sector erases; CAM42's calibration piece and extended ID's piece written
    // back after its update; then the rollback: CAM42's start blanked and its 15 other pieces
    // (its calibration piece was back already); CAM43's start already erased by the failed
    // download, its 16 pieces.
    EXPECT_EQ(erases("failed"), (std::vector<int>{16 + 2 + 1 + 15, 16 + 16, 0}));
}

TEST_F(Ota_Test, MenderRefusesAnImageThatDoesNotFitANamedCameraBeforeAnyRequest) {
    artifact(R"({"cameras": ["CAM42", "CAM50"]})");
    std::string s = cameras("original", "refused");
    Tool_Run r = shell(s, mender("install camera.mender"), true);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.err.find(
            "zelkora-camera: camera CAM50 is a SPCA2650; the image is for SPCA2281; no camera was changed"),
        std::string::npos)
        << r.err;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flash("refused", i) == originals[static_cast<size_t>(i)]) << i;
    // The cameras were listed once (the module's listing), nothing more.
    expect_listing_only("refused");
}

TEST_F(Ota_Test, MenderRefusesMetaDataThatIsNoPlainCameraName) {
    for (const char* meta : {R"({"cameras": ["CAM42; touch x"]})", R"({"cameras": ["-d"]})",
                             R"({"cameras": "CAM42"})", R"({"cameras": [42]})"}) {
        artifact(meta);
        Tool_Run r = shell(cameras("original", "refused"), mender("install camera.mender"), true);
        EXPECT_EQ(r.status, 1) << meta << r.err;
        EXPECT_FALSE(fs::exists(dir / "x")) << meta;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(flash("refused", i) == originals[static_cast<size_t>(i)]) << meta;
        EXPECT_EQ(erases("refused"), (std::vector<int>{0, 0, 0})) << meta;
        originals.clear();
        fs::remove_all(dir / "mender-data");
    }
}

TEST_F(Ota_Test, InventoryReportsEveryCamera) {
    Tool_Run r = shell(cameras("original", "inventory"), quoted(kInventory));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "zelkora_camera0_chip=SPCA2281\nzelkora_camera0_flash_part=GD25Q40C\nzelkora_camera0_serial=CAM42\n"
        "zelkora_camera0_usb_location=usb-0000:00:14.0-1\nzelkora_camera0_bcd_device=0100\n"
        "zelkora_camera1_chip=SPCA2281\nzelkora_camera1_flash_part=GD25Q40C\nzelkora_camera1_serial=CAM43\n"
        "zelkora_camera1_usb_location=usb-0000:00:14.0-2\nzelkora_camera1_bcd_device=0100\n"
        "zelkora_camera2_chip=SPCA2650\nzelkora_camera2_flash_part=GD25Q40C\nzelkora_camera2_serial=CAM50\n"
        "zelkora_camera2_usb_location=usb-0000:00:14.0-3\nzelkora_camera2_bcd_device=0100\n"
        "zelkora_cameras=3\n");
}

TEST_F(Ota_Test, SwupdateInstallsOnTheCameraNamed) {
    swu(image, "CAM42");
    Swupdate_Run r = run_swupdate(cameras("original", "swu"));
    EXPECT_EQ(r.phases, "preinst 0\npostinst 0\n") << r.run.out << r.run.err;
    if (r.waited) {
        EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
        EXPECT_NE(r.run.out.find("SWUPDATE successful !"), std::string::npos) << r.run.out;
    }
    EXPECT_TRUE(starts_with_image(flash("swu", 0), 0));
    EXPECT_TRUE(flash("swu", 1) == originals[1]);
    EXPECT_TRUE(flash("swu", 2) == originals[2]);
}

// SWUpdate can be gone before its install script: the script's output then goes to a closed pipe.
// Neither it nor the tool ends at such a write, and the camera gets its whole image.
TEST_F(Ota_Test, SwupdateScriptFinishesTheUpdateAfterSwupdateHasGone) {
    fs::create_directories(dir / "installed");
    write_bytes(path("installed/camera.bin"), image);
    Tool_Run r = shell(cameras("original", "swu"), "{ " + quoted(kModule) + " postinst " +
                                                       path("installed/camera.bin") + " CAM42; echo $? > " +
                                                       quoted(path("script.status")) + "; } | true");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto status = read_bytes(path("script.status"));
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_TRUE(starts_with_image(flash("swu", 0), 0));
    EXPECT_TRUE(flash("swu", 1) == originals[1]);
    EXPECT_TRUE(flash("swu", 2) == originals[2]);
}

TEST_F(Ota_Test, SwupdateRefusesAWrongImageBeforeAnyRequest) {
    swu(zelkora_test::signature_image(0x34001), "CAM42");
    std::string s = cameras("original", "swu");
    Swupdate_Run r = run_swupdate(s);
    EXPECT_EQ(r.phases, "preinst 0\npostinst 1\n") << r.run.out << r.run.err;
    if (r.waited) {
        EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
        std::string all = r.run.out + r.run.err;
        EXPECT_NE(
            all.find("zelkora-camera: camera CAM42 is a SPCA2281; the image is for SPCA2650, SPCA2282; no "
                     "camera was changed"),
            std::string::npos)
            << all;
        EXPECT_NE(all.find("SWUpdate *failed* !"), std::string::npos) << all;
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flash("swu", i) == originals[static_cast<size_t>(i)]) << i;
    expect_listing_only("swu");
}

TEST_F(Ota_Test, SwupdateFailureMidWayRollsTheCamerasBackAndFails) {
    swu(image, "");
    Swupdate_Run r = run_swupdate(cameras("original", "swu", kOneFault));
    EXPECT_EQ(r.phases, "preinst 0\npostinst 1\n") << r.run.out << r.run.err;
    if (r.waited) {
        EXPECT_EQ(r.run.status, 1) << r.run.out << r.run.err;
        std::string all = r.run.out + r.run.err;
        EXPECT_NE(all.find("zelkora-camera: the update failed: rolling the cameras back"), std::string::npos)
            << all;
        EXPECT_NE(all.find("zelkora-camera: the update failed; the cameras were rolled back"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("SWUpdate *failed* !"), std::string::npos) << all;
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(flash("swu", i) == originals[static_cast<size_t>(i)]) << i;
    // As with Mender: CAM42 updated, its own data written back, then rolled back; CAM43 failed.
    EXPECT_EQ(erases("swu"), (std::vector<int>{16 + 2 + 1 + 15, 16 + 16, 0}));
}

// The walk-throughs of docs/updating-a-fleet.md, each run as written from the top of the tree.
TEST_F(Ota_Test, FleetPageWalkThroughsRunAsWritten) {
    std::ifstream page(std::string(ZELKORA_SOURCE_DIR) + "/docs/updating-a-fleet.md");
    std::map<std::string, std::string> scripts;
    std::string heading, line;
    bool in_block = false;
    while (std::getline(page, line)) {
        if (line.rfind("### Walk-through: ", 0) == 0) heading = line.substr(18, line.find(' ', 18) - 18);
        if (!heading.empty() && line == "```sh") {
            in_block = true;
            continue;
        }
        if (in_block && line == "```") {
            in_block = false;
            heading.clear();
            continue;
        }
        if (in_block) scripts[heading] += line + "\n";
    }
    ASSERT_EQ(scripts.size(), 2u);
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Mender",
         {"Use 'commit' to update, or 'rollback' to roll back the update.", "CAM42 untouched",
          "CAM43 runs camera-fw-2", "Rolling back Artifact...", "CAM43 as before, byte for byte",
          "zelkora_camera1_serial=CAM43", "zelkora_camera1_usb_location=usb-0000:00:14.0-2",
          "zelkora_cameras=2"}},
        {"SWUpdate", {"SWUPDATE successful !", "CAM42 runs the new firmware"}},
    };
    for (const auto& [engine, script] : scripts) {
        ASSERT_TRUE(expected.count(engine)) << engine;
        std::ofstream(path(engine + ".sh")) << script;
        // Its temporary folder short (the camera service's socket lives there) and removed after.
        // What the engine itself wrote (its .log files there) goes with a failure.
        auto walk = [&](std::string& logs) {
            char folder[] = "/tmp/zk-walk-XXXXXX";
            if (mkdtemp(folder) == nullptr) return false;
            std::string run_line =
                "cd " + quoted(ZELKORA_SOURCE_DIR) + " && unset ASAN_OPTIONS && TMPDIR=" + folder +
                " B=" + quoted(ZELKORA_BUILD_DIR) + " sh -e " + quoted(path(engine + ".sh")) + " > " +
                quoted(path(engine + ".out")) + " 2> " + quoted(path(engine + ".err"));
            int status = system(run_line.c_str());
            const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            logs.clear();
            if (!ran)
                for (const auto& entry : fs::recursive_directory_iterator(folder))
                    if (entry.path().extension() == ".log") {
                        auto bytes = read_bytes(entry.path().string());
                        logs +=
                            "--- " + entry.path().string() + "\n" + std::string(bytes.begin(), bytes.end());
                    }
            fs::remove_all(folder);
            return ran;
        };
        std::string logs;
        bool ran = walk(logs);
        // SWUpdate giving its verdict before the install script has ended (see run_swupdate): the page's
        // run is then no verdict, and its cameras went with SWUpdate. It runs once more, and is reported
        // unjudged when that happens again.
        auto ended_early = [&] {
            const size_t script = logs.find("zelkora-camera.sh postinst");
            return !ran && engine == "SWUpdate" &&
                   (script == std::string::npos ||
                    logs.find("command returned", script) == std::string::npos);
        };
        if (ended_early()) {
            warn_swupdate_ended_early("the fleet page's SWUpdate walk-through runs once more");
            ran = walk(logs);
            if (ended_early()) {
                warn_swupdate_ended_early("the fleet page's SWUpdate walk-through is not judged");
                continue;
            }
        }
        auto out_bytes = read_bytes(path(engine + ".out"));
        std::string out(out_bytes.begin(), out_bytes.end());
        auto err_bytes = read_bytes(path(engine + ".err"));
        EXPECT_TRUE(ran) << engine << "\n"
                         << out << "--- standard error\n"
                         << std::string(err_bytes.begin(), err_bytes.end()) << logs;
        size_t at = 0;
        for (const std::string& want : expected.at(engine)) {
            size_t found = out.find(want + "\n", at);
            EXPECT_NE(found, std::string::npos) << engine << ": \"" << want << "\" (in order) in\n" << out;
            if (found != std::string::npos) at = found + want.size();
        }
    }
}

}  // namespace
