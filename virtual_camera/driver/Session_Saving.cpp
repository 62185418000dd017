// SPDX-License-Identifier: LicenseRef-zelkora
// Writing what a test of a whole program needs to see of the cameras as the program left them.
#include "driver/Session_Saving.h"

#include <nlohmann/json.hpp>

#include "model/Camera_Model.h"
#include "model/Request_Log.h"
#include "model/Serial_Flash.h"
#include "model/Session_Files.h"

namespace vcam {

// Goes through the cameras first and the request log last, trying each requested file even after
// an earlier one failed, so one unwritable path costs only its own file. A camera's own
// configuration names its files, while the log's path comes in as an argument.
bool save_session_files(const std::vector<std::unique_ptr<Camera_Model>>& cameras,
                        const std::function<bool(int camera)>& on_usb, const Request_Log& log,
                        const std::string& request_log_save, std::vector<std::string>* failures) {
    bool saved = true;
    // Clears the result even when the caller passed no `failures` list. For the second camera's
    // flash image the line starts "cameras[1].flash_save: cannot write ".
    auto failed = [&](const std::string& key, const std::string& path, const std::string& reason) {
        saved = false;
        if (failures) failures->push_back(key + ": cannot write " + path + ": " + reason);
    };
    for (size_t i = 0; i < cameras.size(); ++i) {
        Camera_Model& m = *cameras[i];
        std::string reason;
        // A camera without a flash model is passed over, even if its configuration names a file.
        if (m.flash && m.config().contains("flash_save")) {
            const std::string path = m.config()["flash_save"].get<std::string>();
            if (!m.flash->save_file(path, &reason))
                failed("cameras[" + std::to_string(i) + "].flash_save", path, reason);
        }
        if (m.config().contains("state_save")) {
            const std::string path = m.config()["state_save"].get<std::string>();
            // `on_usb` is asked by the camera's own index(), whereas the failure keys use its
            // position in the vector.
            nlohmann::json state = {{"on_usb", on_usb(m.index())},
                                    {"rom_loader", m.in_rom_loader},
                                    {"restarts", m.restarts},
                                    {"product", m.usb.product},
                                    {"devnum", m.usb.devnum}};
            if (!replace_file(path, state.dump() + '\n', reason))
                failed("cameras[" + std::to_string(i) + "].state_save", path, reason);
        }
    }
    // Without a log path the result still carries any failure from the cameras above.
    if (request_log_save.empty()) return saved;
    std::string text;
    for (const Event& e : log.events()) {
        if (e.kind != Event_Kind::Xu_Query) continue;
        nlohmann::json line = {{"camera", e.camera}, {"unit", e.unit},      {"selector", e.selector},
                               {"query", e.query},   {"size", e.size},      {"data", e.data},
                               {"errno", e.error},   {"time_ns", e.time_ns}};
        // One JSON object a line, in the order events() gives them; with no matching event the
        // file is still written, empty.
        text += line.dump() + '\n';
    }
    std::string reason;
    if (!replace_file(request_log_save, text, reason)) failed("request_log_save", request_log_save, reason);
    return saved;
}

}  // namespace vcam
