// SPDX-License-Identifier: LicenseRef-zelkora
// Decodes JPEG images in-process with libjpeg, strictly: a warning (corrupt or truncated data)
// counts as failure. For tests of saved and streamed MJPEG frames.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// clang-format off
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <jpeglib.h>
// clang-format on

namespace zelkora_test {

struct Jpeg_Image {
    bool ok = false;
    unsigned width = 0, height = 0;
    size_t consumed = 0;  // bytes up to and including the end-of-image marker
};

namespace jpeg_detail {
struct Error {
    jpeg_error_mgr manager;
    jmp_buf escape;
};
[[noreturn]] inline void fail(j_common_ptr info) { longjmp(reinterpret_cast<Error*>(info->err)->escape, 1); }
inline void emit(j_common_ptr info, int level) {
    if (level < 0) info->err->num_warnings++;
}
}  // namespace jpeg_detail

// The first image in [data, data + size).
inline Jpeg_Image decode_jpeg(const uint8_t* data, size_t size) {
    Jpeg_Image image;
    jpeg_decompress_struct info;
    jpeg_detail::Error error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_detail::fail;
    error.manager.emit_message = jpeg_detail::emit;
    error.manager.output_message = [](j_common_ptr) {};
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        return Jpeg_Image{};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) longjmp(error.escape, 1);
    jpeg_start_decompress(&info);
    // The row lives in libjpeg's pool: an error leaves through longjmp, past any destructor.
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
    image.width = info.output_width;
    image.height = info.output_height;
    image.consumed = size - info.src->bytes_in_buffer;
    image.ok = error.manager.num_warnings == 0;
    jpeg_destroy_decompress(&info);
    return image;
}

inline Jpeg_Image decode_jpeg(const std::vector<uint8_t>& bytes) {
    return decode_jpeg(bytes.data(), bytes.size());
}

// Back-to-back images, as a stream of MJPEG frames saved to one file holds them. Stops at the
// first image that does not decode (that one is included, with ok false).
inline std::vector<Jpeg_Image> decode_jpeg_sequence(const std::vector<uint8_t>& bytes) {
    std::vector<Jpeg_Image> images;
    size_t offset = 0;
    while (offset < bytes.size()) {
        Jpeg_Image image = decode_jpeg(bytes.data() + offset, bytes.size() - offset);
        images.push_back(image);
        if (!image.ok || image.consumed == 0) break;
        offset += image.consumed;
    }
    return images;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zelkora_test
