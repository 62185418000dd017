// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture of the capture tests: a fresh capture context over the virtual camera, calls with
// their console output, the V4L2 requests that reached the camera, mapping checks.
#pragma once

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Vcam_Fixture.h"
#include "Zelkora_Capture.h"

namespace zelkora_test {

// What one API call returned and printed on standard output.
struct Outcome {
    int32_t result;
    std::string out;
};

template <typename Call>
Outcome call(Call&& c) {
    testing::internal::CaptureStdout();
    int32_t result = c();
    return Outcome{result, testing::internal::GetCapturedStdout()};
}

// Messages carry the source line of the check; "%L" in an expected message stands for it.
inline testing::AssertionResult message_is(const std::string& out, const std::string& expected) {
    std::string pattern;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected.compare(i, 2, "%L") == 0) {
            pattern += "[0-9]+";
            ++i;
        } else if (std::string("[](){}.*+?|^$\\").find(expected[i]) != std::string::npos) {
            pattern += std::string("\\") + expected[i];
        } else {
            pattern += expected[i];
        }
    }
    if (std::regex_match(out, std::regex(pattern))) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "printed \"" << out << "\", expected \"" << expected << "\"";
}

// True while [address, address + length) is mapped in this process.
inline bool is_mapped(const void* address, size_t length) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((length + page - 1) / page);
    return mincore(const_cast<void*>(address), length, pages.data()) == 0;
}

// Bytes of this process's address space that map capture buffers of the virtual camera (its
// own mapping of them included): unlike a check by address, mappings made later at the same
// addresses cannot hide one that was left behind.
inline size_t capture_buffer_bytes_mapped() {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    size_t total = 0;
    char line[1024];
    while (fgets(line, sizeof(line), maps)) {
        unsigned long first = 0, last = 0;
        if (strstr(line, "vcam-capture-buffers") && sscanf(line, "%lx-%lx", &first, &last) == 2)
            total += last - first;
    }
    fclose(maps);
    return total;
}

// How far camera set-up has come before the call under test.
enum class Stage { Fresh, Initialised, Format_Set, Buffered, Streaming };

class Capture_Test : public Vcam_Test {
protected:
    void SetUp() override {
        Vcam_Test::SetUp();
        reset_capture();
    }
    void TearDown() override {
        reset_capture();
        Vcam_Test::TearDown();
    }

    // A new capture run: the context cleared, and with it whatever the last run held.
    static void reset_capture() {
        OpenCamKey = 0xFF;
        testing::internal::CaptureStdout();
        ZelkoraDeInitSdkEnv();
        ZelkoraInitSdkEnv();
        testing::internal::GetCapturedStdout();
    }

    // Brings camera `id` to `stage` through the API; every step must succeed.
    static void reach(Stage stage, int32_t id = 0, CamParam param = {400, 928, 0}, uint32_t buffers = 4) {
        testing::internal::CaptureStdout();
        bool ok = true;
        if (stage >= Stage::Initialised) ok = ok && ZelkoraInitCamera(id) == 0;
        if (stage >= Stage::Format_Set) ok = ok && ZelkoraSetCamParam(id, &param) == 0;
        if (stage >= Stage::Buffered) ok = ok && ZelkoraGetCamerbuffer(id, buffers) == 0;
        if (stage >= Stage::Streaming) ok = ok && ZelkoraStreamStart(id) == 0;
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << out;
    }

    // The V4L2 requests that reached the cameras since the log was last cleared.
    static std::vector<unsigned long> v4l2_requests(int camera = -1) {
        std::vector<unsigned long> requests;
        for (const auto& e : world().log().events())
            if (e.kind == vcam::Event_Kind::V4l2_Ioctl && (camera < 0 || e.camera == camera))
                requests.push_back(e.request);
        return requests;
    }
    static size_t count_events(vcam::Event_Kind kind) {
        size_t n = 0;
        for (const auto& e : world().log().events()) n += e.kind == kind;
        return n;
    }

    // The format the camera holds, asked on a descriptor of the test's own.
    static v4l2_pix_format camera_format(const std::string& node = "/dev/video0") {
        int fd = open_node(node);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(ioctl(fd, VIDIOC_G_FMT, &format), 0);
        close(fd);
        return format.fmt.pix;
    }
};

}  // namespace zelkora_test
