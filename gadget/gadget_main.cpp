// SPDX-License-Identifier: LicenseRef-zelkora
// zelkora-uvc-gadget: presents camera N of a scenario file as a real USB video device, over
// USB/IP (vhci_hcd) or gadgetfs (for example on dummy_hcd), so that the kernel's uvcvideo
// driver talks to the same camera model as the virtual camera does.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Gadget_Camera_Model.h"
#include "Gadgetfs_Camera.h"
#include "Usbip_Camera.h"
#include "model/Serial_Flash.h"

namespace {

// Reads the options, builds one camera model from the scenario, installs the signal handlers and
// then hands control to the chosen transport until it returns. The handlers do nothing but set
// these two flags, which the transport receives by reference together with the save callback, so
// the flash is written in normal program flow and not inside a handler. Bad usage or a scenario
// that yields no camera ends with status 2; otherwise the transport's result is the exit status.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_save{false};

void on_stop(int) { g_stop = true; }
void on_save(int) { g_save = true; }

int usage() {
    fprintf(stderr,
            "usage: zelkora-uvc-gadget --scenario FILE [--camera N] [--flash-save FILE] [--pid-file FILE]\n"
            "         [--transport usbip|gadgetfs] [--stream isochronous|bulk] [--vhci DIR] [--port N]\n"
            "         [--gadgetfs DIR] [--udc NAME] [--endpoint NAME] [--verbose]\n"
            "The stream is isochronous over USB/IP unless --stream bulk; gadgetfs streams over bulk only.\n"
            "SIGUSR1 saves the flash to --flash-save; SIGTERM or SIGINT ends the gadget.\n");
    return 2;
}

// Written aside and renamed, so that a reader never sees half a flash.
void save_flash(const vcam::Camera_Model& model, const std::string& path) {
    // Without a path or a flash in the model there is nothing to save, and that is not reported as
    // a failure.
    if (path.empty() || !model.flash) return;
    std::string partial = path + ".partial";
    // The rename happens only after a successful write, so a failed save leaves the previous file
    // in place. The partial file sits beside the target, as a rename cannot cross file systems.
    if (model.flash->save_file(partial) && rename(partial.c_str(), path.c_str()) == 0)
        fprintf(stderr, "gadget: flash saved to %s\n", path.c_str());
    else
        fprintf(stderr, "gadget: cannot save the flash to %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario_path, pid_file, flash_save, transport = "usbip", stream;
    size_t camera = 0;
    zelkora_gadget::Gadgetfs_Options gadgetfs;
    zelkora_gadget::Usbip_Options usbip;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--scenario")
            scenario_path = next();
        else if (a == "--camera")
            camera = strtoul(next().c_str(), nullptr, 10);
        else if (a == "--flash-save")
            flash_save = next();
        else if (a == "--pid-file")
            pid_file = next();
        else if (a == "--transport")
            transport = next();
        else if (a == "--stream")
            stream = next();
        else if (a == "--vhci")
            usbip.vhci = next();
        else if (a == "--port")
            usbip.port = static_cast<unsigned>(strtoul(next().c_str(), nullptr, 10));
        else if (a == "--gadgetfs")
            gadgetfs.gadgetfs = next();
        else if (a == "--udc")
            gadgetfs.udc = next();
        else if (a == "--endpoint")
            gadgetfs.endpoint = next();
        else if (a == "--verbose")
            gadgetfs.verbose = usbip.verbose = true;
        else
            return usage();
    }
    if (scenario_path.empty() || (transport != "usbip" && transport != "gadgetfs")) return usage();
    // dummy_hcd, which gadgetfs runs on here, has no isochronous transfers.
    if (stream.empty()) stream = transport == "usbip" ? "isochronous" : "bulk";
    if (stream != "isochronous" && stream != "bulk") return usage();
    if (transport == "gadgetfs" && stream != "bulk") {
        fprintf(stderr, "gadget: gadgetfs streams over bulk only\n");
        return 2;
    }
    const auto transfer = stream == "bulk" ? zelkora_gadget::Stream_Transfer::Bulk
                                           : zelkora_gadget::Stream_Transfer::Isochronous;

    std::ifstream in(scenario_path);
    nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false);
    if (!in || scenario.is_discarded() || !scenario.contains("cameras") ||
        camera >= scenario["cameras"].size()) {
        fprintf(stderr, "gadget: %s has no camera %zu\n", scenario_path.c_str(), camera);
        return 2;
    }
    std::unique_ptr<vcam::Camera_Model> model;
    try {
        model = zelkora_gadget::make_camera_model(scenario["cameras"][camera]);
    } catch (const std::exception& e) {
        fprintf(stderr, "gadget: camera %zu of %s: %s\n", camera, scenario_path.c_str(), e.what());
        return 2;
    }

    // No SA_RESTART: the signals must end the blocking reads of the request loops.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_save;
    sigaction(SIGUSR1, &sa, nullptr);
    // When vhci_hcd drops the link, an answer written to it must fail with EPIPE, not kill the
    // camera unseen: the request loop then reads the link's end, says so, saves the flash and
    // leaves.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);

    if (!pid_file.empty()) {
        FILE* f = fopen(pid_file.c_str(), "w");
        if (f) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
    }
    zelkora_gadget::Uvc_Device device(*model, transfer);
    auto save = [&] { save_flash(*model, flash_save); };
    if (transport == "gadgetfs") {
        zelkora_gadget::Gadgetfs_Camera gadget(device, gadgetfs);
        return gadget.run(g_stop, g_save, save);
    }
    zelkora_gadget::Usbip_Camera gadget(device, usbip);
    return gadget.run(g_stop, g_save, save);
}
