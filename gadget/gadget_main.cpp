// zelkora-uvc-gadget: presents camera N of a scenario file as a real USB video device through
// gadgetfs (for example on dummy_hcd), so that the kernel's uvcvideo driver talks to the
// same camera model as the virtual camera does.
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

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_save{false};

void on_stop(int) { g_stop = true; }
void on_save(int) { g_save = true; }

int usage() {
    fprintf(stderr,
            "usage: zelkora-uvc-gadget --scenario FILE [--camera N] [--gadgetfs DIR] [--udc NAME]\n"
            "                          [--endpoint NAME] [--flash-save FILE] [--pid-file FILE] [--verbose]\n"
            "SIGUSR1 saves the flash to --flash-save; SIGTERM or SIGINT ends the gadget.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario_path, pid_file;
    size_t camera = 0;
    zelkora_gadget::Gadget_Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--scenario") scenario_path = next();
        else if (a == "--camera") camera = strtoul(next().c_str(), nullptr, 10);
        else if (a == "--gadgetfs") options.gadgetfs = next();
        else if (a == "--udc") options.udc = next();
        else if (a == "--endpoint") options.endpoint = next();
        else if (a == "--flash-save") options.flash_save = next();
        else if (a == "--pid-file") pid_file = next();
        else if (a == "--verbose") options.verbose = true;
        else return usage();
    }
    if (scenario_path.empty()) return usage();

    std::ifstream in(scenario_path);
    nlohmann::json scenario = nlohmann::json::parse(in, nullptr, false);
    if (!in || scenario.is_discarded() || !scenario.contains("cameras") || camera >= scenario["cameras"].size()) {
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

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_save;
    sigaction(SIGUSR1, &sa, nullptr);

    if (!pid_file.empty()) {
        FILE* f = fopen(pid_file.c_str(), "w");
        if (f) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
    }
    zelkora_gadget::Gadgetfs_Camera gadget(*model, options);
    return gadget.run(g_stop, g_save);
}
