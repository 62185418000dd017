// SPDX-License-Identifier: LicenseRef-zelkora
// Test-pattern frames, JPEG-encoded with libjpeg-turbo or packed as YUYV.
#include "model/Frame_Source.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off: jpeglib.h uses FILE without declaring it, so <cstdio> must come first.
#include <jpeglib.h>
// clang-format on

namespace vcam {

namespace {

// Builds each frame as an RGB picture first and only then encodes it, so both formats show the
// same image. render asks picture for the pixels, which lays out one row of bars, copies it down
// the frame and paints the number box through Canvas. The result is then either packed pair by
// pair into YUYV or handed to compress for libjpeg. A picture depends only on its size and
// sequence number; the one setting kept between calls is the JPEG quality.
struct Rgb {
    uint8_t r, g, b;
};

// Colour bars, left to right, as a test chart has them.
const Rgb kBars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                     {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
constexpr uint32_t kBarCount = sizeof(kBars) / sizeof(kBars[0]);
constexpr uint32_t kShiftPerFrame = 8;  // pixels the bars move each frame
constexpr int kDigits = 6;

// Seven-segment digits: bit 0 = top, 1 = top right, 2 = bottom right, 3 = bottom, 4 = bottom
// left, 5 = top left, 6 = middle.
const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Borrows the pixel buffer, which must hold width * height * 3 bytes and outlive the canvas.
struct Canvas {
    std::vector<uint8_t>& rgb;
    uint32_t width, height;
    // Clips at the right and bottom edges, so the number box can be drawn on a frame too small for
    // it without writing past the buffer.
    void fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, Rgb c) {
        for (uint32_t y = y0; y < y0 + h && y < height; ++y)
            for (uint32_t x = x0; x < x0 + w && x < width; ++x) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    }
};

// A digit is 5t wide and 9t high, with strokes t thick. `digit` indexes kSegments directly, so it
// must be 0 to 9.
void draw_digit(Canvas& canvas, uint32_t x, uint32_t y, uint32_t t, int digit) {
    const Rgb on{255, 255, 255};
    const uint32_t w = 5 * t, h = 9 * t;
    struct Segment {
        uint32_t x, y, w, h;
    };
    // The order must match the bit numbers of kSegments. The upper and lower strokes share row h /
    // 2, so integer halving leaves no gap: with t = 2, h is 18, the upper ones cover rows 0 to 9
    // and the lower ones 9 to 17.
    const Segment segments[7] = {{0, 0, w, t},
                                 {w - t, 0, t, h / 2 + 1},
                                 {w - t, h / 2, t, h - h / 2},
                                 {0, h - t, w, t},
                                 {0, h / 2, t, h - h / 2},
                                 {0, 0, t, h / 2 + 1},
                                 {0, h / 2 - t / 2, w, t}};
    for (int s = 0; s < 7; ++s)
        if (kSegments[digit] & (1u << s))
            canvas.fill(x + segments[s].x, y + segments[s].y, segments[s].w, segments[s].h, on);
}

struct Jpeg_Error {
    jpeg_error_mgr manager;
    jmp_buf escape;
};

// libjpeg requires that error_exit does not return. The cast from the manager back to Jpeg_Error
// holds only while `manager` is the first member.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
    longjmp(reinterpret_cast<Jpeg_Error*>(info->err)->escape, 1);
}

// Plain C data only in here: the error path leaves through longjmp.
bool compress(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, unsigned char** out,
              unsigned long* size) {
    jpeg_compress_struct info;
    Jpeg_Error error;
    // Set before jpeg_create_compress, because that call already reports its errors through
    // info.err.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_failed;
    if (setjmp(error.escape)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // With a null buffer and size 0 on entry, libjpeg allocates the output with malloc and
    // enlarges it as needed; after success the caller has to free it.
    jpeg_mem_dest(&info, out, size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space already set, and resets the quality tables, so jpeg_set_quality has to
    // follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(info.next_scanline) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

uint8_t clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 limited range, as UVC cameras send YUYV.
void to_yuv(const uint8_t* p, int& y, int& u, int& v) {
    int r = p[0], g = p[1], b = p[2];
    // White 255 gives (56100 + 128) >> 8 = 219, plus 16 = 235; black gives 16.
    y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

}  // namespace

std::vector<uint8_t> Frame_Source::picture(uint32_t width, uint32_t height, uint64_t sequence) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    Canvas canvas{rgb, width, height};
    // Width 640 gives bars of 80 pixels. Below 8 pixels the quotient is 0, so 1 is used to keep
    // the divisions below valid.
    const uint32_t bar_width = width / kBarCount ? width / kBarCount : 1;
    // Reduced to one period of the pattern: at width 640, sequence 81 gives 648 % 640 = 8.
    const uint64_t shift = (sequence * kShiftPerFrame) % (static_cast<uint64_t>(bar_width) * kBarCount);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (uint32_t x = 0; x < width; ++x) {
        // A growing shift moves the bars left. The final modulo wraps to the first bar, also for
        // columns left over when the width is no multiple of 8.
        const Rgb& c = kBars[((x + shift) / bar_width) % kBarCount];
        row[x * 3] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
    }
    for (uint32_t y = 0; y < height; ++y)
        memcpy(&rgb[static_cast<size_t>(y) * width * 3], row.data(), row.size());

    // The frame number, so that a saved frame tells which one it was.
    const uint32_t t = height / 60 ? height / 60 : 1;
    // Digits sit 7t apart starting at 2t, so the last ends at 42t, inside a box reaching 44t.
    canvas.fill(t, t, (kDigits * 7 + 1) * t, 11 * t, Rgb{0, 0, 0});
    uint64_t number = sequence;
    // Filled from the right with leading zeros; only the low six digits fit, so 1234567 shows as
    // 234567.
    for (int d = kDigits - 1; d >= 0; --d) {
        draw_digit(canvas, 2 * t + static_cast<uint32_t>(d) * 7 * t, 2 * t, t, static_cast<int>(number % 10));
        number /= 10;
    }
    return rgb;
}

std::vector<uint8_t> Frame_Source::render(Frame_Format format, uint32_t width, uint32_t height,
                                          uint64_t sequence) {
    if (width == 0 || height == 0) return {};
    std::vector<uint8_t> rgb = picture(width, height, sequence);
    if (format == Frame_Format::Yuyv) {
        const size_t rgb_row = static_cast<size_t>(width) * 3, yuyv_row = static_cast<size_t>(width) * 2;
        std::vector<uint8_t> yuyv(yuyv_row * height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* in = &rgb[y * rgb_row];
            uint8_t* out = &yuyv[y * yuyv_row];
            // Most rows repeat the one above (the bars are vertical): convert only the new ones.
            if (y > 0 && memcmp(in, in - rgb_row, rgb_row) == 0) {
                memcpy(out, out - yuyv_row, yuyv_row);
                continue;
            }
            // Two pixels share one U and one V, so pixels are taken in pairs; the bound keeps an
            // odd last column from reading beyond its row.
            for (uint32_t x = 0; x + 1 < width; x += 2) {
                int y0, u0, v0, y1, u1, v1;
                to_yuv(&in[x * 3], y0, u0, v0);
                to_yuv(&in[(x + 1) * 3], y1, u1, v1);
                uint8_t* q = &out[x * 2];
                q[0] = clamp(y0);
                q[1] = clamp((u0 + u1) / 2);
                q[2] = clamp(y1);
                q[3] = clamp((v0 + v1) / 2);
            }
        }
        return yuyv;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> result;
    if (compress(rgb.data(), width, height, quality_, &jpeg, &size)) result.assign(jpeg, jpeg + size);
    // The buffer comes from libjpeg's malloc, hence free, once the bytes are copied into result.
    free(jpeg);
    return result;
}

}  // namespace vcam
