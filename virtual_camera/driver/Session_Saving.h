// SPDX-License-Identifier: LicenseRef-zelkora
// The files a scenario asks for when the session ends: flash images, camera states, the request log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vcam {

class Camera_Model;
class Request_Log;

// Saves the flash images named by the scenario ("flash_save"), the cameras' states
// ("state_save"; `on_usb` tells whether a camera is on the bus) and the extension-unit
// requests to `request_log_save` (none when empty). False when a file could not be written,
// with one "KEY: cannot write PATH: REASON" line each in `failures`.
bool save_session_files(const std::vector<std::unique_ptr<Camera_Model>>& cameras,
                        const std::function<bool(int camera)>& on_usb, const Request_Log& log,
                        const std::string& request_log_save, std::vector<std::string>* failures);

}  // namespace vcam
