// SPDX-License-Identifier: LicenseRef-zelkora
// The tool page's walk-through "Try it without a camera" runs as written, every command of it
// succeeding, and leaves what it says: a backup, the updated twin.
#include <gtest/gtest.h>

#include "Tool_Fixture.h"

namespace {

using zelkora_test::Tool_Test;
namespace fs = std::filesystem;

// The first sh block after the heading.
std::string walk_through() {
    std::ifstream in(std::string(ZELKORA_SOURCE_DIR) + "/docs/using-the-tool.md");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t heading = text.find("## Try it without a camera");
    if (heading == std::string::npos) return "";
    size_t start = text.find("```sh\n", heading);
    size_t end = text.find("```\n", start + 6);
    if (start == std::string::npos || end == std::string::npos) return "";
    return text.substr(start + 6, end - start - 6);
}

TEST_F(Tool_Test, ReadmeWalkThroughRunsAsWritten) {
    std::string script = walk_through();
    ASSERT_NE(script.find("zelkora list"), std::string::npos) << script;
    std::ofstream(path("walk.sh")) << script;
    // Run from a folder laid out as the source tree is: build/full and scenarios.
    fs::create_directories(dir / "build");
    fs::create_symlink(ZELKORA_BUILD_DIR, dir / "build/full");
    fs::create_symlink(std::string(ZELKORA_SOURCE_DIR) + "/scenarios", dir / "scenarios");
    std::ofstream(path("answers")) << "y\n";
    std::string line =
        "cd " + quoted(dir.string()) +
        // As a user's shell runs it: no preloads of this test process, no leak checks of its own.
        " && unset LD_PRELOAD && ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 sh -ex walk.sh < "
        "answers > out.txt 2>&1";
    int status = system(line.c_str());
    auto out = read_bytes(path("out.txt"));
    ASSERT_EQ(status, 0) << std::string(out.begin(), out.end());

    nlohmann::json manifest = nlohmann::json::parse(read_bytes(path("saved/manifest.json")));
    EXPECT_EQ(manifest["camera"]["serial"], "VCAM0001");
    std::vector<uint8_t> image = read_bytes(path("new.bin"));
    ASSERT_EQ(image.size(), 0x34001u);
    std::vector<uint8_t> twin = read_bytes(path("twin.json.flash.bin"));
    ASSERT_GE(twin.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), twin.begin()));
}

}  // namespace
