// SPDX-License-Identifier: LicenseRef-zelkora
// A driver call's failure as a system call reports it to the program: -1 with errno set.
#pragma once

#include <cerrno>

namespace vcam {

inline int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace vcam
