// SPDX-License-Identifier: LicenseRef-zelkora
// The rule at the C boundary: no exception leaves a function of C linkage or a function a
// device point points at. Each such function runs its body through c_boundary, and a failure
// the C++ inside throws (running out of memory, a lock that cannot be had) becomes the
// function's own failure value.
#ifndef ZELKORA_BASE_C_BOUNDARY_H
#define ZELKORA_BASE_C_BOUNDARY_H

#include <utility>

namespace zelkora {

template <typename Result, typename Body>
Result c_boundary(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <typename Body>
void c_boundary_void(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace zelkora

#endif
