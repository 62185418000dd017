// SPDX-License-Identifier: LicenseRef-zelkora
// Entry point of every test executable: makes sure the process runs with the virtual
// camera's environment (umockdev's preload for the faked udev database, sanitizer options),
// re-executing itself once if it was started without it, so ctest and hand runs behave alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

const char kPreload[] = "libumockdev-preload.so.0";

void ensure_environment(char** argv) {
    const char* preload = getenv("LD_PRELOAD");
    if (preload != nullptr && strstr(preload, kPreload) != nullptr) return;
    std::string value = kPreload;
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    std::string source = ZELKORA_TEST_SOURCE_DIR;
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1", 0);
    setenv("LSAN_OPTIONS", ("suppressions=" + source + "/lsan.supp").c_str(), 0);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
    execv("/proc/self/exe", argv);
    // No re-execution possible (e.g. under an emulator): go on, tests needing udev will say so.
}

}  // namespace

int main(int argc, char** argv) {
    ensure_environment(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
