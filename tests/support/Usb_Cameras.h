// SPDX-License-Identifier: LicenseRef-zelkora
// Two cameras with USB identities of their own (vendor, product, strings, bus place), as the
// enumeration and the capture API tests list them.
#pragma once

#include <nlohmann/json.hpp>

#include "Scenario_Json.h"

namespace zelkora_test {

// Builds, before main runs, two camera descriptions that tests can put into a scenario. Each call
// to camera_json() merges a "usb" object in beside the chip and the node. The objects are inline,
// so a program has one copy of each whichever files include this header, and const, so a test that
// wants a variation must change a copy.
inline const nlohmann::json kBoardCam = camera_json("SPCA2650", "/dev/video0",
                                                    {{"usb",
                                                      {{"vid", "1bcf"},
                                                       {"pid", "2c99"},
                                                       {"bcd", "0100"},
                                                       {"busnum", 1},
                                                       {"devnum", 5},
                                                       {"port", "1"},
                                                       {"manufacturer", "Zelkora Optics"},
                                                       {"product", "Board Cam"},
                                                       {"serial", "ZK-0001"}}}});
// Differs from kBoardCam in its chip, its node and every USB field, so a value taken from the
// wrong camera cannot match by chance. The IDs and the release are strings, which keeps the
// leading zero of "0c45" and "0215"; the bus and device numbers are plain integers.
inline const nlohmann::json kDomeCam = camera_json("SPCA2281", "/dev/video1",
                                                   {{"usb",
                                                     {{"vid", "0c45"},
                                                      {"pid", "6366"},
                                                      {"bcd", "0215"},
                                                      {"busnum", 2},
                                                      {"devnum", 7},
                                                      {"port", "3"},
                                                      {"manufacturer", "North Lens"},
                                                      {"product", "Dome Cam"},
                                                      {"serial", "NL-77"}}}});

}  // namespace zelkora_test
