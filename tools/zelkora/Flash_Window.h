// SPDX-License-Identifier: LicenseRef-zelkora
// A camera's whole flash window as `dump` reads it, saved beside its description (identity,
// family, size, checksum) so that it can be written back exactly.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Camera_Session.h"

namespace zelkora_tool {

// The pieces 0 .. window/4096 - 1 of the camera's flash, in order.
std::vector<uint8_t> read_window(const Camera& camera);

struct Saved_Window {
    std::string description;  // BASE-window.json
    std::string image;        // BASE-window.bin, named in the description without its folder
};

// Reads the window and writes it with its description next to BASE (new names, never replacing).
// `image`: the firmware about to be written, whose bytes at the extended ID's place the camera
// shows as its extended ID afterwards (the window covers it); the description records them.
Saved_Window save_window(const Camera& camera, const std::string& base, const std::vector<uint8_t>& image);

// The extended IDs that a camera saved in `description` may show after the update the window
// was saved for: the image's, and an erased one (a download that stopped after its erase).
std::vector<std::string> exids_after_update(const nlohmann::json& description);

struct Loaded_Window {
    nlohmann::json description;
    std::vector<uint8_t> image;
};

// Reads a description and its image and checks them against each other (the image a regular
// file in the description's folder, its size the window's, its checksum the recorded one):
// a file that fails any of these is refused before a camera is asked anything.
Loaded_Window load_window(const std::string& description_path);

}  // namespace zelkora_tool
