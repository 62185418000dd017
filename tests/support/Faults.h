// SPDX-License-Identifier: LicenseRef-zelkora
// Fault injection at a request position: the one way every test makes the camera fail a query.
#pragma once

#include "driver/World.h"

namespace zelkora_test {

constexpr int kAny = -1;    // any unit, selector, query or camera
constexpr int kEvery = -1;  // as a count: every matching query from then on

// Lets the first `skip` queries matching (unit, selector, query, camera) pass, then fails the
// next `count` of them with `error`.
inline void fail(int error, int unit = kAny, int selector = kAny, int query = kAny, int count = 1,
                 int skip = 0, int camera = kAny) {
    vcam::Fault f;
    f.error = error;
    f.count = count;
    f.camera = camera;
    f.unit = unit;
    f.selector = selector;
    f.query = query;
    f.skip = skip;
    vcam::World::instance().faults().add(f);
}

}  // namespace zelkora_test
