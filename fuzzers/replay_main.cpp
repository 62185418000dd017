// SPDX-License-Identifier: LicenseRef-zelkora
// Runs a fuzz target without libFuzzer, so the targets run in every test build: every file of
// the corpus folders given on the command line, then pseudo-random inputs of small and large
// lengths. With --lengths first, each corpus file also runs cut or extended to the lengths
// where the parsers change their minds (image offsets and window limits, up to beyond 256 KB).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Offsets the image classification reads and the window limits of the download, one byte
// either side, and lengths that only a large input reaches.
const size_t kLengths[] = {0,       1,       2,       0x101,   0x102,   0x2002,  0x2003,  0xFFFF,
                           0x10000, 0x10001, 0x30003, 0x30004, 0x317FF, 0x31800, 0x31801, 0x33FFF,
                           0x34000, 0x34001, 0x3FFFF, 0x40000, 0x40001, 0x50000};

// A fixed sequence (splitmix64), the same in every run.
struct Random {
    uint64_t state = 20261222;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void fill(uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = next();
            memcpy(bytes + i, &v, std::min<size_t>(8, n - i));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Random random;
    size_t runs = 0;
    auto run = [&runs](const std::vector<uint8_t>& bytes) {
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++runs;
    };
    int first = 1;
    const bool lengths = argc > 1 && strcmp(argv[1], "--lengths") == 0;
    if (lengths) ++first;
    for (int i = first; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
            run(bytes);
            if (!lengths) continue;
            // The same start at every length, filled up with zeros and with random bytes.
            for (size_t length : kLengths) {
                std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
                cut.resize(length, 0);
                run(cut);
                if (length <= bytes.size()) continue;
                random.fill(cut.data() + bytes.size(), length - bytes.size());
                run(cut);
            }
        }
    }
    for (int i = 0; i < 2000; ++i) {
        // One input in fifty is large.
        const size_t length = i % 50 == 0 ? random.next() % 0x50000 : random.next() % 4096;
        std::vector<uint8_t> bytes(length);
        random.fill(bytes.data(), length);
        run(bytes);
    }
    printf("%zu inputs\n", runs);
    return 0;
}
