// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture of the special-operation tests: cameras counted through the maintenance API, a fresh
// capture context and self-development mode, a temporary current directory, calls with their
// console output, and readers for what reached the camera.
#pragma once

#include <gtest/gtest.h>
#include <linux/usb/video.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Firmware_Fixture.h"
#include "Flash_Layouts.h"
#include "Zelkora_Capture.h"
#include "Zelkora_Special_Operations.h"
#include "model/Passageway_Model.h"
#include "zelkora_config.h"

namespace zelkora_test {

namespace fs = std::filesystem;

inline const std::array<uint8_t, 16> kBlockA = {ZELKORA_COMMAND_BLOCK_A_BYTES};
inline const std::array<uint8_t, 16> kBlockB = {ZELKORA_COMMAND_BLOCK_B_BYTES};

// Where user piece 0, the calibration piece, lies in each chip's flash.
inline uint32_t calibration_address(const std::string& chip) {
    return row_of(kFlashLayouts, chip).user_pieces.at(0) * 4096u;
}

// What one call returned and printed.
struct Special_Run {
    bool result;
    std::string out;
    std::string err;
};

// Index of the first 64-byte packet that carries `block` as an application command (header,
// then the block), or the log's size when there is none.
inline size_t command_packet_index(const std::vector<vcam::Event>& events,
                                   const std::array<uint8_t, 16>& block) {
    for (size_t i = 0; i < events.size(); ++i) {
        const vcam::Event& e = events[i];
        if (e.kind == vcam::Event_Kind::Xu_Query && e.query == UVC_SET_CUR && e.size == 64 &&
            e.data.size() == 64 && std::equal(block.begin(), block.end(), e.data.begin() + 2))
            return i;
    }
    return events.size();
}

// Index of the first flash frame transfer (selectors 0x0E address, 0x0F data; no passageway
// sits there), or the log's size.
inline size_t first_flash_frame_index(const std::vector<vcam::Event>& events) {
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == vcam::Event_Kind::Xu_Query &&
            (events[i].selector == 0x0E || events[i].selector == 0x0F))
            return i;
    return events.size();
}

inline size_t flash_frame_requests(const std::vector<vcam::Event>& events) {
    size_t n = 0;
    for (const auto& e : events)
        n += e.kind == vcam::Event_Kind::Xu_Query && (e.selector == 0x0E || e.selector == 0x0F);
    return n;
}

inline std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class Special_Operations_Test : public Firmware_Test {
protected:
    void SetUp() override {
        Firmware_Test::SetUp();
        reset_capture();
        home_ = fs::current_path();
        // Parameterised names carry slashes, which would leave a shared parent directory behind
        // (one another user's run then cannot write into).
        std::string name = "zelkora-special-" +
                           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                           std::to_string(getpid());
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        fs::remove_all(dir_);
        reset_capture();
        Firmware_Test::TearDown();
    }

    // A fresh capture context (descriptors of an earlier run closed) and the mode off.
    static void reset_capture() {
        OpenCamKey = 0xFF;
        testing::internal::CaptureStdout();
        ZelkoraDeInitSdkEnv();
        ZelkoraInitSdkEnv();
        testing::internal::GetCapturedStdout();
    }

    static Special_Run special(int camId, std::string& path, int op) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool result = cameraSpecailOprations(camId, path, op);
        std::string out = testing::internal::GetCapturedStdout();
        return {result, out, testing::internal::GetCapturedStderr()};
    }

    // The result and standard output of a call; standard error (the transport's and the
    // download's own lines) is kept out of the way.
    template <typename Call>
    static std::pair<int32_t, std::string> printed(Call&& call) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t result = call();
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        return {result, out};
    }

    // Counts once, so that the cameras are known instances and the operation under test sends
    // only its own requests; the log starts afresh.
    static void count_first() {
        int n = 0;
        Camera_Count(&n);
        world().log().clear();
    }

    // A camera whose flash holds distinct bytes everywhere.
    vcam::Camera_Model& add_patterned_camera(nlohmann::json config = nlohmann::json::object(),
                                             uint32_t variant = 7) {
        vcam::Camera_Model& model = add_camera(std::move(config));
        model.flash->content() = pattern(model.flash->size(), variant);
        return model;
    }

    // Files of the current directory named like the temporary calibration file.
    std::vector<std::string> calibration_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("calib.", 0) == 0) names.push_back(name);
        }
        return names;
    }

    const fs::path& dir() const { return dir_; }

private:
    fs::path home_;
    fs::path dir_;
};

}  // namespace zelkora_test
