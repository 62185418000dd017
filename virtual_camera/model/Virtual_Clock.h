// SPDX-License-Identifier: LicenseRef-zelkora
// Time as the virtual camera sees it: real monotonic time, or a virtual clock that the
// product's pauses advance instantly (tests assert the pauses and stay fast).
#pragma once

#include <cstdint>

namespace vcam {

class Virtual_Clock {
public:
    static Virtual_Clock& instance();

    bool is_virtual() const { return virtual_; }
    void set_virtual(bool on);
    uint64_t now_ns() const;
    // A pause of the program: advances virtual time, or sleeps for real.
    void pause(uint64_t ns);
    // Sleeps for real whatever the mode (the virtual camera's own waits).
    static void real_sleep(uint64_t ns);

private:
    bool virtual_ = false;
    uint64_t virtual_ns_ = 0;
};

}  // namespace vcam
