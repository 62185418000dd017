// SPDX-License-Identifier: LicenseRef-zelkora
// `zelkora update --all` on 1, 2, 4 and 8 virtual cameras in real time, in one run: the wall
// time of each and its ratio to one camera (a parallel update aims at no more than 1.15 times
// one camera's time at 8). Each camera updates in a process of its own, so the ratio shows
// what the updaters cost each other.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

const std::string kBuild = ZELKORA_BUILD_DIR;

struct Family {
    const char* chip;
    std::vector<uint8_t> image;
};

std::vector<uint8_t> patterned_bytes(size_t size, uint32_t variant) {
    std::vector<uint8_t> data(size);
    uint32_t x = variant * 2654435761u + 1;  // a different start for every variant
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

// An SPCA2650 image: its start, the signature at 0x100 and the marker word at 0x30000.
std::vector<uint8_t> signature_image() {
    std::vector<uint8_t> data = patterned_bytes(0x34001, 2);
    data[0] = 0x5A, data[1] = 0xA5;
    data[0x100] = 0x43, data[0x101] = 0x59;
    data[0x30000] = 0x55, data[0x30001] = 0xAA, data[0x30002] = 0x33, data[0x30003] = 0xCC;
    return data;
}

// An image the SPCA2620 takes: 0x89 and its chip byte first.
std::vector<uint8_t> chip_byte_image(uint8_t chip_byte, size_t size) {
    std::vector<uint8_t> data = patterned_bytes(size, 1);
    data[0] = 0x89, data[1] = chip_byte;
    return data;
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Seconds the whole parallel update of `cameras` cameras took; negative when it failed.
double update_all(const std::string& dir, const Family& family, int cameras) {
    nlohmann::json scenario = {{"virtual_time", false}, {"cameras", nlohmann::json::array()}};
    for (int i = 0; i < cameras; ++i)
        scenario["cameras"].push_back(
            {{"chip", family.chip},
             {"node", "/dev/video" + std::to_string(i)},
             {"restart_delay_ms", 100},
             {"usb", {{"serial", "BENCH" + std::to_string(i)}, {"port", std::to_string(i + 1)}}}});
    std::ofstream(dir + "/scenario.json") << scenario.dump(2);
    std::ofstream(dir + "/image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(family.image.data()),
               static_cast<std::streamsize>(family.image.size()));
    const std::string line =
        "cd '" + dir + "' && rm -rf backups && mkdir backups && '" + kBuild +
        "/zelkora-vcam-run' scenario.json -- '" + kBuild +
        "/zelkora' --all update --yes --backup-dir backups image.bin > out.txt 2> err.txt";
    const auto start = std::chrono::steady_clock::now();
    const int status = system(line.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "update_benchmark: %s x%d failed (see %s/err.txt)\n", family.chip, cameras,
                dir.c_str());
        return -1;
    }
    return seconds;
}

}  // namespace

int main() {
    if (!executable(kBuild + "/zelkora-vcam-run") || !executable(kBuild + "/zelkora")) {
        fprintf(stderr, "update_benchmark: needs zelkora and zelkora-vcam-run in %s (build them first)\n",
                kBuild.c_str());
        return 1;
    }
    char pattern[] = "/tmp/zelkora-update-benchmark.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    const Family families[] = {{"SPCA2650", signature_image()}, {"SPCA2620", chip_byte_image(0x26, 0x8000)}};
    int failures = 0;
    printf("%-9s %8s %10s %8s\n", "chip", "cameras", "seconds", "ratio");
    for (const Family& family : families) {
        double one = 0;
        for (int cameras : {1, 2, 4, 8}) {
            const double seconds = update_all(dir, family, cameras);
            if (seconds < 0) {
                ++failures;
                continue;
            }
            if (cameras == 1) one = seconds;
            printf("%-9s %8d %10.2f %8.2f\n", family.chip, cameras, seconds, one > 0 ? seconds / one : 0.0);
            fflush(stdout);
        }
    }
    if (failures == 0) system(("rm -rf '" + dir + "'").c_str());
    return failures == 0 ? 0 : 1;
}
