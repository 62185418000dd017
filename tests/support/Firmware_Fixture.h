// SPDX-License-Identifier: LicenseRef-zelkora
// Fixture for download and update tests: firmware images, one camera counted through the
// maintenance API, and readers for what reached the camera (register accesses, progress lines,
// one-second pauses).
#pragma once

#include <linux/usb/video.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Camera_Set_Fixture.h"
#include "Chip_Families.h"
#include "Extension_Unit_Integrate/Extunit.h"
#include "camera_api/Camera_Api.h"
#include "camera_api/Camera_Update.h"

namespace zelkora_test {

// Deterministic bytes that are never a blank header (00 00 or FF FF) at the start.
inline std::vector<uint8_t> pattern(uint32_t size, uint32_t variant) {
    std::vector<uint8_t> data(size);
    uint32_t x = variant * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

// A chip-byte image: 0x89 and the chip byte, then pattern bytes.
inline std::vector<uint8_t> chip_byte_image(uint8_t chip_byte, uint32_t size, uint32_t variant = 1) {
    std::vector<uint8_t> data = pattern(size, variant);
    if (size > 0) data[0] = 0x89;
    if (size > 1) data[1] = chip_byte;
    return data;
}

// A signature image (0x43 0x59 at 0x100, the marker word at 0x30000), its start not blank.
inline std::vector<uint8_t> signature_image(uint32_t size, uint32_t marker = 0xCC33AA55, uint32_t variant = 2,
                                            uint8_t sig0 = 0x43, uint8_t sig1 = 0x59) {
    std::vector<uint8_t> data = pattern(size, variant);
    if (size > 1) {
        data[0] = 0x5A;
        data[1] = 0xA5;
    }
    if (size > 0x101) {
        data[0x100] = sig0;
        data[0x101] = sig1;
    }
    if (size >= 0x30004)
        for (int i = 0; i < 4; ++i) data[0x30000 + i] = static_cast<uint8_t>(marker >> (8 * i));
    return data;
}

// A whole image of the kind each family takes: 0x89 and its chip byte, or a signature image.
struct Family_Image {
    const char* chip;
    uint8_t chip_byte;  // 0: a signature image
};

inline const Family_Image kFamilyImages[] = {
    {"SPCA2620", 0x26}, {"SPCA2650", 0},    {"SPCA2281", 0x16},
    {"SPCA2085", 0x17}, {"SPCA2092", 0x17}, {"SPCA2282", 0},
};

inline std::vector<uint8_t> image_for(const std::string& chip) {
    const Family_Image& row = row_of(kFamilyImages, chip);
    return row.chip_byte != 0 ? chip_byte_image(row.chip_byte, 0x10000) : signature_image(0x34001);
}

struct Register_Access {
    bool write;
    uint16_t addr;
    uint8_t value;
    bool operator==(const Register_Access& o) const {
        return write == o.write && addr == o.addr && (!write || value == o.value);
    }
};

inline std::ostream& operator<<(std::ostream& os, const Register_Access& a) {
    char text[32];
    snprintf(text, sizeof(text), "%c %04X %02X", a.write ? 'W' : 'R', a.addr, a.value);
    return os << text;
}

inline Register_Access W(uint16_t addr, uint8_t value) { return {true, addr, value}; }
inline Register_Access R(uint16_t addr) { return {false, addr, 0}; }

// ISP register accesses in the log: SET_CUR of the address on selector 2, then SET_CUR
// (write) or GET_CUR (read) of the value on selector 3, on the register unit.
inline std::vector<Register_Access> register_accesses(const std::vector<vcam::Event>& events, uint8_t unit) {
    std::vector<Register_Access> accesses;
    uint16_t address = 0;
    for (const auto& e : events) {
        if (e.kind != vcam::Event_Kind::Xu_Query || e.unit != unit) continue;
        if (e.selector == 2 && e.query == UVC_SET_CUR && e.size == 2 && e.data.size() == 2)
            address = static_cast<uint16_t>(e.data[0] | e.data[1] << 8);
        else if (e.selector == 3 && e.query == UVC_SET_CUR && e.size == 1 && e.data.size() == 1)
            accesses.push_back({true, address, e.data[0]});
        else if (e.selector == 3 && e.query == UVC_GET_CUR && e.size == 1)
            accesses.push_back({false, address, e.data.empty() ? uint8_t{0} : e.data[0]});
    }
    return accesses;
}

inline std::vector<Register_Access> register_writes(const std::vector<vcam::Event>& events, uint8_t unit) {
    std::vector<Register_Access> writes;
    for (const auto& a : register_accesses(events, unit))
        if (a.write) writes.push_back(a);
    return writes;
}

// The progress lines of a captured standard error.
inline std::vector<std::string> progress_lines(const std::string& err) {
    std::vector<std::string> lines;
    const std::string head = "DownLoad Schedule ";
    for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1)) {
        size_t end = err.find("\r\n", at);
        lines.push_back(err.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at));
    }
    return lines;
}

inline std::string progress_line(double percent) {
    char text[64];
    snprintf(text, sizeof(text), "DownLoad Schedule %f %%\r\n", percent);
    return text;
}

class Firmware_Test : public Camera_Set_Test {
protected:
    struct Point_Release {
        void operator()(Device_Point* p) const { Camera_Device_Point_UnInit(&p); }
    };
    using Point = std::unique_ptr<Device_Point, Point_Release>;

    void TearDown() override {
        point_.reset();
        Camera_Set_Test::TearDown();
    }

    // A camera whose flash already holds an old firmware (pattern bytes, never blank).
    vcam::Camera_Model& add_flashed_camera(nlohmann::json config) {
        vcam::Camera_Model& model = add_camera(std::move(config));
        std::vector<uint8_t> old = pattern(model.flash->size(), 99);
        model.flash->content() = old;
        return model;
    }

    // Counts the cameras and makes a device point for camera `index`; the log starts afresh.
    pDevice_Point point(int index = 0) {
        int count = 0;
        Camera_Count(&count);
        point_.reset(Camera_Device_Point_Init(index));
        world().log().clear();
        return point_.get();
    }

    std::vector<uint8_t> flash(size_t camera, uint32_t from, uint32_t length) {
        const auto& content = world().camera(camera).flash->content();
        return std::vector<uint8_t>(content.begin() + from, content.begin() + from + length);
    }

    static size_t one_second_pauses() {
        size_t n = 0;
        for (uint64_t ns : world().log().pauses()) n += ns == 1000000000ull;
        return n;
    }

    // Extension-unit queries of one camera on one selector.
    static std::vector<vcam::Event> on_selector(int camera, uint8_t selector) {
        std::vector<vcam::Event> out;
        for (const auto& e : world().log().xu_queries(camera))
            if (e.selector == selector) out.push_back(e);
        return out;
    }

    static size_t count_events(vcam::Event_Kind kind, int camera) {
        size_t n = 0;
        for (const auto& e : world().log().events()) n += e.kind == kind && e.camera == camera;
        return n;
    }

    // Runs `call` with standard error captured (never left captured, whatever the call does).
    struct Captured {
        int32_t result;
        std::string err;
    };
    template <typename Call>
    static Captured with_stderr(Call&& call) {
        testing::internal::CaptureStderr();
        int32_t result = call();
        return {result, testing::internal::GetCapturedStderr()};
    }

    // The download (flat call on the handle's protocol object) and the update of a whole image.
    static Captured download(pDevice_Point p, std::vector<uint8_t>& image, float* progress = nullptr) {
        return with_stderr([&] {
            return Download_Firmware(p->p_device, image.data(), static_cast<uint32_t>(image.size()),
                                     progress);
        });
    }
    static Captured update(pDevice_Point p, std::vector<uint8_t>& image, float* progress = nullptr) {
        return with_stderr(
            [&] { return Camera_Updata(p, image.data(), static_cast<uint32_t>(image.size()), progress); });
    }

    // Lets a restarted camera come back (its delay passes on the virtual clock).
    static void wait_for_restart() { world().pause(5000000000ull); }

private:
    Point point_;
};

}  // namespace zelkora_test
