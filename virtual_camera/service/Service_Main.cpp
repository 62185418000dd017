// SPDX-License-Identifier: LicenseRef-zelkora
// zelkora-vcam-service SCENARIO SOCKET: the world of one launcher session. Builds the scenario
// (or says why it cannot, and exits 2), prints the faked udev database's directory on standard
// output once it is ready, and serves until it is told to stop (SIGTERM, SIGINT, SIGHUP, or
// its launcher's end): then it saves what the scenario asks to keep (flash images, the request
// log), says which of them it could not write (status 3), and removes its files.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "driver/World.h"
#include "service/Camera_Service.h"

namespace {

constexpr int kScenarioErrorStatus = 2;
// What the session was to keep (a flash image, the request log) could not be written.
constexpr int kSaveErrorStatus = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zelkora-vcam-service SCENARIO.json SOCKET\n");
        return kScenarioErrorStatus;
    }
    // The stop signals are taken by this thread alone; the launcher's end is one too.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);

    vcam::World& world = vcam::World::instance();
    world.stage_userptr = true;
    std::string error;
    if (!world.load_scenario_file(argv[1], &error)) {
        fprintf(stderr, "zelkora-vcam-run: %s\n", error.c_str());
        return kScenarioErrorStatus;
    }
    vcam::Camera_Service service(world);
    if (!service.listen(argv[2])) {
        perror("zelkora-vcam-service: socket");
        world.remove_process_files();
        return kScenarioErrorStatus;
    }
    printf("%s\n", world.udev_root().c_str());
    fflush(stdout);
    fclose(stdout);
    std::thread([&service] { service.accept_loop(); }).detach();

    int received = 0;
    sigwait(&stop, &received);
    std::vector<std::string> failures;
    const bool saved = world.save_flash_images(&failures);
    for (const std::string& failure : failures)
        fprintf(stderr, "zelkora-vcam-run: %s: %s\n", argv[1], failure.c_str());
    world.remove_process_files();
    unlink(argv[2]);
    // Client threads may still be inside the world: no destructors run after this.
    _exit(saved ? 0 : kSaveErrorStatus);
}
