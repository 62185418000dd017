// SPDX-License-Identifier: LicenseRef-zelkora
// Frames of one video capture node, by its path: the tool captures from whichever camera it
// selected, not only the two the capture face numbers.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Unique_Fd.h"

namespace zelkora_tool {

class Frame_Capture {
public:
    // Opens the node; throws a failure naming `operation` when it cannot be opened.
    Frame_Capture(const std::string& node, const std::string& operation);
    ~Frame_Capture();
    Frame_Capture(const Frame_Capture&) = delete;
    Frame_Capture& operator=(const Frame_Capture&) = delete;

    // Asks for the format; the size the driver settles on is read back into width and height.
    // False when the driver refuses it.
    bool set_format(uint32_t pixel_code, uint32_t& width, uint32_t& height);
    // Requests, maps and queues `count` buffers and starts the stream; false on any refusal.
    bool start(uint32_t count);
    // Waits for the next filled buffer; false when none came. The frame stays valid until
    // give_back().
    bool next(const uint8_t*& data, uint32_t& bytes);
    bool give_back();

private:
    struct Mapping {
        void* address = MAP_FAILED;
        size_t length = 0;
    };
    std::string node_, operation_;
    zelkora::Unique_Fd fd_;
    std::vector<Mapping> buffers_;
    bool streaming_ = false;
    bool holding_ = false;
    uint32_t held_ = 0;
};

}  // namespace zelkora_tool
