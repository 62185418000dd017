// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture of the GPIO tests: a virtual camera of a chosen chip with its chip protocol, and the
// request log read back as ISP register accesses (read or write, address, value).
#pragma once

#include <linux/usb/video.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Chip_Families.h"
#include "Extension_Unit_Class/Extension_Unit_Chip_Protocol.h"
#include "Extension_Unit_Integrate/Extension_Unit_Base_Class.h"
#include "Faults.h"
#include "Vcam_Fixture.h"

namespace gpio_test {

using kChipList = decltype(zelkora_test::kChipFamilies);
inline const kChipList& kChips = zelkora_test::kChipFamilies;

using zelkora_test::make_chip;

// One ISP register access as the camera saw it.
struct Access {
    bool write;
    uint16_t addr;
    uint8_t value;  // written, or answered (0 when the read failed)
    bool ok;
    bool operator==(const Access& o) const {
        return write == o.write && addr == o.addr && value == o.value && ok == o.ok;
    }
};

inline Access R(uint16_t addr, uint8_t value, bool ok = true) { return {false, addr, value, ok}; }
inline Access W(uint16_t addr, uint8_t value, bool ok = true) { return {true, addr, value, ok}; }

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    char text[48];
    snprintf(text, sizeof text, "%s 0x%04X 0x%02X%s", a.write ? "W" : "R", a.addr, a.value,
             a.ok ? "" : " failed");
    return os << text;
}

class Gpio_Test : public zelkora_test::Vcam_Test {
protected:
    void TearDown() override {
        chip.reset();
        if (fd >= 0) close(fd);
        fd = -1;
        Vcam_Test::TearDown();
    }

    vcam::Camera_Model& open_camera(const std::string& chip_name,
                                    nlohmann::json config = nlohmann::json::object()) {
        config["chip"] = chip_name;
        vcam::Camera_Model& m = add_camera(std::move(config));
        model = &m;
        unit = zelkora_test::unit_of(chip_name);
        fd = open_node("/dev/video0");
        EXPECT_GE(fd, 0);
        auto* holder = new Extension_Unit_Base_Class(fd);
        holder->init();
        chip = make_chip(chip_name, holder);
        world().log().clear();
        return m;
    }

    // The register accesses in the log: an address latched on selector 2, then the value
    // read or written on selector 3. Every request must be on the chip's register unit.
    std::vector<Access> accesses() {
        std::vector<Access> list;
        uint16_t addr = 0;
        for (const auto& e : xu()) {
            EXPECT_EQ(e.unit, unit);
            if (e.query == UVC_GET_LEN) continue;
            if (e.selector == 2 && e.query == UVC_SET_CUR) {
                addr = static_cast<uint16_t>(e.data[0] | e.data[1] << 8);
            } else if (e.selector == 3) {
                bool ok = e.error == 0;
                uint8_t value = ok || e.query == UVC_SET_CUR ? e.data.at(0) : 0;
                list.push_back({e.query == UVC_SET_CUR, addr, value, ok});
            } else {
                ADD_FAILURE() << "request outside register access: selector " << int(e.selector);
            }
        }
        return list;
    }

    // Fails the next `count` register reads or writes (the value control) after `skip`.
    void fail_reads(int error, int count = 1, int skip = 0) const {
        zelkora_test::fail(error, unit, 3, UVC_GET_CUR, count, skip);
    }
    void fail_writes(int error, int count = 1, int skip = 0) const {
        zelkora_test::fail(error, unit, 3, UVC_SET_CUR, count, skip);
    }

    int fd = -1;
    int unit = 4;
    vcam::Camera_Model* model = nullptr;
    std::unique_ptr<Extension_Unit_Chip_Protocol> chip;
};

}  // namespace gpio_test
