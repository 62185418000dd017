// SPDX-License-Identifier: LicenseRef-zelkora
// Guest-side view of the gadget camera: what its flash holds (the gadget saves it on SIGUSR1),
// its USB device in sysfs, and JPEG decoding of the frames it sends.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace zelkora_guest {

inline std::string env_or_fail(const char* name) {
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') {
        ADD_FAILURE() << name << " is not set by the stage script";
        return "";
    }
    return v;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    std::string s(b.begin(), b.end());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The camera's whole flash as a gadget's model holds it now: the gadget writes it to
// `flash_path` on SIGUSR1.
inline std::vector<uint8_t> gadget_flash_of(const std::string& flash_path, const std::string& pid_file) {
    if (flash_path.empty() || pid_file.empty()) return {};
    unlink(flash_path.c_str());
    if (kill(atoi(read_text(pid_file).c_str()), SIGUSR1) != 0) {
        ADD_FAILURE() << "cannot signal the gadget of " << pid_file;
        return {};
    }
    // The gadget renames the whole file into place; a loaded emulated machine can take its time
    // (up to three minutes are allowed, the wait ends when the file is there).
    struct stat st;
    for (int i = 0; i < 3600 && stat(flash_path.c_str(), &st) != 0; ++i) usleep(50000);
    std::vector<uint8_t> flash = read_file(flash_path);
    if (flash.empty()) ADD_FAILURE() << "the gadget saved no flash to " << flash_path;
    return flash;
}

// The flash of the stage's first gadget camera.
inline std::vector<uint8_t> gadget_flash() {
    return gadget_flash_of(env_or_fail("ZELKORA_GADGET_FLASH"), env_or_fail("ZELKORA_GADGET_PID_FILE"));
}

// The sysfs directory of a gadget camera's USB device: the one device with its vendor id
// and, when given, its serial number.
inline std::string usb_device_dir(const std::string& serial = "") {
    DIR* dir = opendir("/sys/bus/usb/devices");
    std::vector<std::string> found;
    while (dir != nullptr) {
        dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name;
        if (read_text(base + "/idVendor") != "1bcf") continue;
        if (!serial.empty() && read_text(base + "/serial") != serial) continue;
        found.push_back(base);
    }
    if (dir != nullptr) closedir(dir);
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " USB devices 1bcf with serial \"" << serial
                      << "\" in sysfs, not one";
        return "";
    }
    return found.front();
}

inline std::string usb_attribute_of(const std::string& serial, const std::string& name) {
    std::string dir = usb_device_dir(serial);
    return dir.empty() ? "" : read_text(dir + "/" + name);
}

// An attribute of the stage's only gadget camera.
inline std::string usb_attribute(const std::string& name) { return usb_attribute_of("", name); }

struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
};

namespace detail {

struct Jpeg_Errors {
    jpeg_error_mgr mgr;
    jmp_buf escape;
};

// libjpeg's error exit must not return: it jumps back into decode_jpeg. Only C objects and the
// row buffer made before setjmp live across the jump.
inline void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<Jpeg_Errors*>(c->err)->escape, 1); }

inline bool decode_into(const uint8_t* data, size_t size, uint8_t* row, size_t row_size, Decoded& d) {
    jpeg_decompress_struct cinfo;
    Jpeg_Errors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) jpeg_fail(c);  // corrupt data warnings count as faults
    };
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    if (static_cast<size_t>(cinfo.output_width) * cinfo.output_components > row_size)
        jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace detail

// Decodes a JPEG image completely; ok only when libjpeg found no fault in it.
inline Decoded decode_jpeg(const uint8_t* data, size_t size) {
    Decoded d;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return d;
    std::vector<uint8_t> row(4096 * 4);
    d.ok = detail::decode_into(data, size, row.data(), row.size(), d);
    return d;
}

}  // namespace zelkora_guest
