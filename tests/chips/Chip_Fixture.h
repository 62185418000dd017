// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture of the chip protocol tests: one virtual camera opened as /dev/video0, protocol
// construction by chip name, and a log stream the tests can read back.
#pragma once

#include <linux/usb/video.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Chip_Families.h"
#include "Extension_Unit/zelkora_log.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Faults.h"
#include "Vcam_Fixture.h"

namespace chips_test {

// Everything written to pLog while it lives (a temporary file: the sanitizer's stream
// interceptors keep no room for many memory streams).
class Log_Capture {
public:
    Log_Capture() : stream_(tmpfile()) { SetLog(stream_); }
    ~Log_Capture() {
        SetLog(nullptr);
        if (stream_ != nullptr) fclose(stream_);
    }
    std::string text() {
        if (stream_ == nullptr) return "<no log stream>";
        fflush(stream_);
        long end = ftell(stream_);
        std::string out(static_cast<size_t>(end), '\0');
        rewind(stream_);
        size_t n = fread(&out[0], 1, out.size(), stream_);
        out.resize(n);
        fseek(stream_, 0, SEEK_END);
        return out;
    }

private:
    FILE* stream_ = nullptr;
};

struct Protocol_Deleter {
    void operator()(Extension_Unit_Base_Protocol* p) const { Delete_Extension_Unit(p); }
};
using Protocol_Ptr = std::unique_ptr<Extension_Unit_Base_Protocol, Protocol_Deleter>;
using Chip_Ptr = std::unique_ptr<Extension_Unit_Chip_Protocol>;

using zelkora_test::make_chip;
using zelkora_test::unit_of;

class Chip_Test : public zelkora_test::Vcam_Test {
protected:
    void TearDown() override {
        SetLog(nullptr);
        if (fd >= 0) close(fd);
        fd = -1;
        Vcam_Test::TearDown();
    }

    // Adds the camera, opens its node and clears the request log.
    vcam::Camera_Model& open_camera(nlohmann::json config) {
        vcam::Camera_Model& model = add_camera(std::move(config));
        fd = open_node("/dev/video0");
        EXPECT_GE(fd, 0);
        world().log().clear();
        return model;
    }

    Extension_Unit_Base_Class* new_holder() {
        auto* holder = new Extension_Unit_Base_Class(fd);
        holder->init();
        return holder;
    }

    // A chip protocol made directly (no detection) whose flash has been identified.
    Chip_Ptr identified_chip(const std::string& chip) {
        Chip_Ptr p = make_chip(chip, new_holder());
        p->Read_Flash_type(nullptr);
        world().log().clear();
        return p;
    }

    int fd = -1;
};

}  // namespace chips_test
