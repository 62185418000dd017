// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture of the customer passageway tests: one virtual camera of a chosen chip opened as
// /dev/video0, its chip protocol, the camera's passageway state and a readable log stream.
#pragma once

#include <linux/usb/video.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Faults.h"
#include "Vcam_Fixture.h"
#include "model/Passageway_Model.h"

namespace passageways_test {

using Packet = std::vector<uint8_t>;

constexpr uint64_t kMs = 1000000;  // one millisecond of the virtual clock

// Everything written to pLog while it lives.
class Log_Capture {
public:
    Log_Capture() {
        stream_ = open_memstream(&buffer_, &size_);
        SetLog(stream_);
    }
    ~Log_Capture() {
        SetLog(nullptr);
        fclose(stream_);
        free(buffer_);
    }
    std::string text() {
        fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_ = nullptr;
};

using zelkora_test::make_chip;

// A 64-byte packet starting with `head`, zeros after it.
inline Packet packet(std::initializer_list<uint8_t> head) {
    Packet p(64, 0);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

inline Packet text_packet(const std::string& text) {
    Packet p(64, 0);
    std::copy(text.begin(), text.end(), p.begin());
    return p;
}

class Passageway_Test : public zelkora_test::Vcam_Test {
protected:
    void TearDown() override {
        chip.reset();
        SetLog(nullptr);
        if (fd >= 0) close(fd);
        fd = -1;
        Vcam_Test::TearDown();
    }

    // The camera, its node opened, its chip protocol built directly and the log cleared.
    vcam::Camera_Model& open_camera(const std::string& chip_name,
                                    nlohmann::json config = nlohmann::json::object()) {
        config["chip"] = chip_name;
        vcam::Camera_Model& m = add_camera(std::move(config));
        model = &m;
        fd = open_node("/dev/video0");
        EXPECT_GE(fd, 0);
        auto* holder = new Extension_Unit_Base_Class(fd);
        holder->init();
        chip = make_chip(chip_name, holder);
        world().log().clear();
        return m;
    }

    vcam::Passageway_State& state() { return *vcam::passageway_state(*model); }

    void* run(uint16_t id, Packet& data) {
        return chip->KROV_Customer_Protocol(id, data.data(), static_cast<uint8_t>(data.size()));
    }

    static void* done() { return reinterpret_cast<void*>(static_cast<uintptr_t>(1)); }

    int fd = -1;
    vcam::Camera_Model* model = nullptr;
    std::unique_ptr<Extension_Unit_Chip_Protocol> chip;
};

}  // namespace passageways_test
